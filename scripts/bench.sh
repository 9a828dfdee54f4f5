#!/usr/bin/env bash
# Builds the benchmarks (Release) and prints medians and the goal ratios of one run.
#   scripts/bench.sh                 wall-clock run, 10 repetitions, medians
#   scripts/bench.sh --instructions  instruction counts under valgrind's callgrind (repeatable)
#   scripts/bench.sh --large [REGEX] long texts of each content, 100 B to 8 MiB, distinct events,
#                                    beside RapidJSON, a checked copy (simdjson) and yyjson (with
#                                    FPA_YYJSON_DIR naming its sources); FPA_BENCH_BASELINE_LIB
#                                    adds an older library's toJson; FPA_BENCH_ROUNDS=N runs
#                                    each cell in N processes, pooled
#   scripts/bench.sh --instructions-aarch64  instruction counts of the AArch64 build under qemu
#   scripts/bench.sh --instructions-arm      the same for 32-bit Arm (armv7-a, NEON, thumb)
#   scripts/bench.sh --fresh         toJson in fresh processes against the same call warmed up
#   scripts/bench.sh --steps         instructions per byte on each side of the writer's path changes
# Extra arguments after the mode go to the benchmark binary.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

# AArch64 and 32-bit Arm (g++ cross builds, NEON): qemu-user counts the guest's instructions
# with the counter plugin; each operation is run N and 2N times in processes of its own, and the
# difference is divided by N.
if [ "${1:-}" = "--instructions-aarch64" ] || [ "${1:-}" = "--instructions-arm" ]; then
    counter_source=${FPA_QEMU_INSNCOUNT:-../shared/tools/qemu-insncount.c}
    if [ ! -f "$counter_source" ]; then
        echo "bench.sh: no qemu instruction counter at $counter_source (set FPA_QEMU_INSNCOUNT)" >&2
        exit 2
    fi
    if [ "$1" = "--instructions-aarch64" ]; then
        fpa_require_packages "${FPA_ARM64_PACKAGES[@]}" gcc rapidjson-dev nlohmann-json3-dev python3
        build=$(realpath -m "${FPA_BENCH_BUILD_DIR:-build-bench-aarch64}")
        toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake")
        run=(qemu-aarch64 -L /usr/aarch64-linux-gnu -E
            LD_LIBRARY_PATH="$build:/usr/aarch64-linux-gnu/lib")
    else
        fpa_require_packages g++-arm-linux-gnueabihf qemu-user gcc rapidjson-dev \
            nlohmann-json3-dev python3
        build=$(realpath -m "${FPA_BENCH_BUILD_DIR:-build-bench-arm}")
        sysroot=$build/sysroot
        fpa_unpack_sysroot "$sysroot" armhf "${FPA_ARMHF_LIBLOG_DEBS[@]}"
        toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabihf.cmake"
            -DFPA_ARM_SYSROOT="$sysroot")
        run=(qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH="$build:$sysroot/usr/lib/arm-linux-gnueabihf/android:/usr/arm-linux-gnueabihf/lib")
    fi
    cmake -S . -B "$build" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DFPA_BUILD_BENCHMARKS=ON \
        -DFPA_BUILD_TESTS=OFF -DFPA_BUILD_EXAMPLES=OFF >/dev/null
    cmake --build "$build" -j"$(fpa_jobs)" --target fpa_instruction_counts >/dev/null
    gcc -shared -fPIC -O2 "$counter_source" -o "$build/libinsncount.so"
    per_op=$(mktemp)
    trap 'rm -f "$per_op"' EXIT
    count() {
        "${run[@]}" -plugin "$build/libinsncount.so" -d plugin "$build/bench/fpa_instruction_counts" \
            "$1" "$2" 2>&1 >/dev/null | sed -n 's/^insns //p'
    }
    runs=1000
    for op in $("${run[@]}" "$build/bench/fpa_instruction_counts" --list); do
        once=$(count "$op" "$runs")
        twice=$(count "$op" $((2 * runs)))
        echo "$op $(( (twice - once) / runs ))" >>"$per_op"
    done
    python3 bench/instruction_ratios.py --per-op "$per_op"
    exit 0
fi

fpa_require_packages "${FPA_BUILD_PACKAGES[@]}" rapidjson-dev nlohmann-json3-dev \
    libbenchmark-dev libsimdjson-dev python3
build=${FPA_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFPA_BUILD_BENCHMARKS=ON -DFPA_BUILD_TESTS=OFF \
    -DFPA_BUILD_EXAMPLES=OFF -DFPA_YYJSON_DIR="${FPA_YYJSON_DIR:-}" >/dev/null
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

if [ "${1:-}" = "--fresh" ]; then
    echo "| workload | fresh process, median ns | slowest process | warmed ns | fresh / warmed |"
    echo "|---|---:|---:|---:|---:|"
    "$build/bench/fpa_fresh_process"
    exit 0
fi

# The step in instructions per text byte across each path change (repeatable where the wall
# clock of a text of a few microseconds is not): callgrind counts the benchmark's few texts of
# each size, the same number on each side.
if [ "${1:-}" = "--steps" ]; then
    fpa_require_packages valgrind
    per_byte() {
        valgrind --tool=callgrind --toggle-collect='*eventText*' --callgrind-out-file="$out" \
            "$build/bench/fpa_bench_large" --benchmark_filter="BM_TextToJson/$1/$2\$" \
            --benchmark_min_time=0.0001 --benchmark_format=json 2>/dev/null >"$out.json"
        local total bytes
        total=$(callgrind_annotate "$out" | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
        bytes=$(sed -n 's/.*"text_bytes": \([0-9.e+]*\).*/\1/p' "$out.json" | head -1)
        awk -v t="$total" -v b="$bytes" 'BEGIN { printf "%.4f", t / b }'
    }
    echo "| content | step | instructions per byte, above / below |"
    echo "|---|---|---:|"
    for content in 0 1 2 3; do
        for step in "2000 2100 a point's bound reaches the scratch" \
                "12000 12500 text reaches the scratch"; do
            set -- $step
            below=$(per_byte "$content" "$1")
            above=$(per_byte "$content" "$2")
            awk -v c="$content" -v l="${*:3}" -v a="$above" -v b="$below" 'BEGIN {
                split("ascii,escaped 5%,CJK,ill-formed 1%", names, ",")
                printf "| %s | %s | %.2f |\n", names[c + 1], l, a / b }'
        done
    done
    rm -f "$out.json"
    exit 0
fi

# Each cell's writer in a process of its own (five repetitions), the cells in turn, so that no
# cell inherits another's heap. FPA_BENCH_BASELINE_LIB names the folder of an older
# libFingerprintAnalysis.so, whose toJson is run on the same cells beside this one's.
if [ "${1:-}" = "--large" ]; then
    shift
    filter=${1:-.}
    runs=$(mktemp -d)
    trap 'rm -rf "$runs" "$out"' EXIT
    n=0
    for name in $("$build/bench/fpa_bench_large" --benchmark_list_tests --benchmark_filter="$filter"); do
        one() {
            "$@" --benchmark_filter="^$name\$" --benchmark_repetitions=5 --benchmark_min_time=0.05 \
                --benchmark_out_format=json --benchmark_format=console >/dev/null 2>"$runs/log" ||
                { cat "$runs/log" >&2; exit 1; }
        }
        # FPA_BENCH_ROUNDS processes a cell (and as many of the older library's, in turn with
        # them), their repetitions pooled: a cell's median moves from one process to the next
        # (ASCII at 10 KB by more than a tenth here, the older library's by more still).
        for _ in $(seq "${FPA_BENCH_ROUNDS:-1}"); do
            n=$((n + 1))
            one "$build/bench/fpa_bench_large" --benchmark_out="$runs/$n.json"
            if [ -n "${FPA_BENCH_BASELINE_LIB:-}" ] && [[ $name == ToJson/*/distinct ]]; then
                LD_LIBRARY_PATH="$FPA_BENCH_BASELINE_LIB" one "$build/bench/fpa_bench_large" \
                    --benchmark_out="$runs/$n.baseline.json"
            fi
        done
    done
    /usr/bin/python3 bench/large_ratios.py "$runs"
    exit 0
fi

"$build/bench/fpa_bench" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json \
    "$@" >&2
python3 bench/ratios.py "$out"
