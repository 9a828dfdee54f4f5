#!/usr/bin/env bash
# Builds the benchmarks (Release) and prints medians and the goal ratios of one run.
#   scripts/bench.sh                 wall-clock run, 10 repetitions, medians
#   scripts/bench.sh --instructions  instruction counts under valgrind's callgrind (repeatable)
#   scripts/bench.sh --large         long texts of each content, 100 B to 8 MiB, beside RapidJSON
# Extra arguments after the mode go to the benchmark binary.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
fpa_require_packages "${FPA_BUILD_PACKAGES[@]}" rapidjson-dev nlohmann-json3-dev \
    libbenchmark-dev python3
build=${FPA_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFPA_BUILD_BENCHMARKS=ON -DFPA_BUILD_TESTS=OFF \
    -DFPA_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j"$(fpa_jobs)" >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT

if [ "${1:-}" = "--instructions" ]; then
    shift
    fpa_require_packages valgrind
    valgrind --tool=callgrind --callgrind-out-file="$out" "$build/bench/fpa_instruction_counts" \
        >/dev/null 2>&1
    python3 bench/instruction_ratios.py "$out"
    exit 0
fi

if [ "${1:-}" = "--large" ]; then
    shift
    "$build/bench/fpa_bench_large" --benchmark_repetitions=3 --benchmark_min_time=0.05 \
        --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
        --benchmark_out="$out" --benchmark_out_format=json "$@" >&2
    python3 bench/large_ratios.py "$out"
    exit 0
fi

"$build/bench/fpa_bench" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json \
    "$@" >&2
python3 bench/ratios.py "$out"
