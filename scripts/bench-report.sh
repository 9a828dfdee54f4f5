#!/usr/bin/env bash
# Times the report analyser on one core: N report lines (default 1,000,000) from the example
# host's simulated fleet, then tools/fpa_report.py over them: the plain summary, --json, --plot,
# --csv and --trace (to .json.gz); prints the time, the rate and the peak memory of each. The
# core is FPA_BENCH_CORE, else the first this script may run on (so that two runs side by side
# can take two cores). Installs what is missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
fpa_require_packages "${FPA_BUILD_PACKAGES[@]}" rapidjson-dev "${FPA_TOOL_PACKAGES[@]}"
lines=${1:-1000000}
build=${FPA_EXAMPLE_BUILD_DIR:-build-example}
cmake -S . -B "$build" -DFPA_BUILD_TESTS=OFF -DFPA_BUILD_EXAMPLES=ON >/dev/null
cmake --build "$build" -j"$(fpa_jobs)" >/dev/null
input=$(mktemp)
trap 'rm -f "$input"' EXIT
"$build/examples/fingerprint_analysis_example" --sessions "$lines" --seed 1 2>/dev/null >"$input"
echo "input: $(wc -l <"$input") lines, $(( $(stat -c %s "$input") / 1000000 )) MB"
plots=$(mktemp -d)
trap 'rm -rf "$input" "$plots"' EXIT
/usr/bin/python3 - "$input" "$plots" <<'PY'
import os, resource, subprocess, sys, time
lines = sum(1 for _ in open(sys.argv[1], "rb"))
core = os.environ.get("FPA_BENCH_CORE") or str(min(os.sched_getaffinity(0)))
print(f"core {core}")
for mode in ([], ["--json"], ["--plot", sys.argv[2]], ["--csv", sys.argv[2] + "/stages.csv"],
             ["--trace", sys.argv[2] + "/trace.json.gz"]):
    start = time.monotonic()
    subprocess.run(["taskset", "-c", core, "/usr/bin/python3", "tools/fpa_report.py", *mode,
                    sys.argv[1]], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    # ru_maxrss of the children is the largest so far: the --plot run's when it is larger.
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    print(f"fpa_report.py {mode[0] if mode else '(summary)'}: {seconds:.1f} s on one core, "
          f"{lines / seconds:,.0f} "
          f"lines/s, peak {peak:.0f} MB")
PY
