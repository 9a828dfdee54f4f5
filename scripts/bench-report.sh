#!/usr/bin/env bash
# Times the report analyser on one core: N report lines (default 1,000,000) from the example
# host's simulated fleet, then tools/fpa_report.py over them: the plain summary, --json, --plot,
# --csv and --trace (to .json.gz); prints the time, the rate and each run's own peak memory.
#   scripts/bench-report.sh [LINES]              this tree alone
#   scripts/bench-report.sh --against REV [LINES]  interleaved with the analyser of REV (a git
#                                                revision, in a temporary worktree): each mode
#                                                runs old, new, old, new, and the medians and
#                                                the ratio new/old are printed
# The core is FPA_BENCH_CORE, else the first this script may run on (so that two runs side by
# side can take two cores); FPA_BENCH_ROUNDS sets the rounds (default 2). Installs what is
# missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
fpa_require_packages "${FPA_BUILD_PACKAGES[@]}" rapidjson-dev "${FPA_TOOL_PACKAGES[@]}"
against=""
if [ "${1:-}" = "--against" ]; then
    against=$2
    shift 2
fi
lines=${1:-1000000}
build=${FPA_EXAMPLE_BUILD_DIR:-build-example}
cmake -S . -B "$build" -DFPA_BUILD_TESTS=OFF -DFPA_BUILD_EXAMPLES=ON >/dev/null
cmake --build "$build" -j"$(fpa_jobs)" >/dev/null
work=$(mktemp -d)
cleanup() {
    [ -z "$against" ] || git worktree remove --force "$work/old" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
input=$work/input.txt
"$build/examples/fingerprint_analysis_example" --sessions "$lines" --seed 1 2>/dev/null >"$input"
echo "input: $(wc -l <"$input") lines, $(( $(stat -c %s "$input") / 1000000 )) MB"
trees=("new=$PWD")
if [ -n "$against" ]; then
    git worktree add --detach "$work/old" "$against" >/dev/null 2>&1
    trees=("old=$work/old" "new=$PWD")
fi
/usr/bin/python3 - "$input" "$work" "${FPA_BENCH_ROUNDS:-2}" "${trees[@]}" <<'PY'
import os, statistics, sys, time
path, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
trees = dict(t.split("=", 1) for t in sys.argv[4:])
lines = sum(1 for _ in open(path, "rb"))
core = os.environ.get("FPA_BENCH_CORE") or str(min(os.sched_getaffinity(0)))
print(f"core {core}, {rounds} round(s), interleaved: {' '.join(trees)}")
modes = {"(summary)": [], "--json": ["--json"], "--plot": ["--plot", work + "/plots"],
         "--csv": ["--csv", work + "/stages.csv"], "--trace": ["--trace", work + "/trace.json.gz"]}


def run(tree, args):
    """Seconds and this run's own peak memory (MB), from its own rusage."""
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.dup2(null, 2)
        os.execvp("taskset", ["taskset", "-c", core, "/usr/bin/python3",
                              os.path.join(tree, "tools", "fpa_report.py"), *args, path])
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        sys.exit(f"fpa_report.py {' '.join(args)} failed in {tree}")
    return time.monotonic() - start, usage.ru_maxrss / 1024


for name, args in modes.items():
    figures = {side: [] for side in trees}
    for _ in range(rounds):
        for side, tree in trees.items():
            figures[side].append(run(tree, args))
    line = f"fpa_report.py {name}:"
    for side, runs in figures.items():
        seconds = statistics.median(s for s, _ in runs)
        peak = max(m for _, m in runs)
        line += f"  {side} {seconds:.2f} s ({lines / seconds:,.0f} lines/s), peak {peak:.0f} MB"
    if len(trees) == 2:
        old, new = (statistics.median(s for s, _ in figures[k]) for k in ("old", "new"))
        line += f"  new/old {new / old:.2f}"
    print(line)
PY
