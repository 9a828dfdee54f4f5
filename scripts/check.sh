#!/usr/bin/env bash
# The extended check: formatting, the whole suite under ASan+UBSan and under TSan (the stress
# test included), a build with sanitizers in CXXFLAGS/LDFLAGS, a bounded libFuzzer run, and the
# whole suite built for AArch64 with g++ and run under qemu, and the device-like build (clang,
# libc++, Soong's flags; arm64 and 32-bit arm, the arm64 ABI against its dump) with its tests run
# under qemu.
# FPA_FUZZ_SECONDS sets the fuzzing time.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
fpa_require_packages "${FPA_BUILD_PACKAGES[@]}" "${FPA_TEST_PACKAGES[@]}" clang-19 \
    libclang-rt-19-dev
fpa_require_packages "${FPA_ARM64_PACKAGES[@]}"
jobs=$(fpa_jobs)
# One clang for everything: the sanitizers, the fuzzer and the device-like build.
export CC=clang-19 CXX=clang++-19

step() { printf '\n=== %s\n' "$*"; }

step "formatting"
./scripts/check-format.sh

# suite NAME SANITIZERS: builds the tests into build-NAME and runs them.
suite() {
    step "test suite under $2"
    cmake -S . -B "build-$1" -DFPA_SANITIZE="$2" -DFPA_BUILD_TESTS=ON >/dev/null
    cmake --build "build-$1" -j"$jobs"
    ctest --test-dir "build-$1" --output-on-failure -j"$jobs"
}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
suite asan address,undefined
suite tsan thread

# Fuzzing services and distribution builders pass sanitizers in the compiler's own flags, not
# through FPA_SANITIZE: the library and its tests must still link.
step "build with -fsanitize=address in CXXFLAGS and LDFLAGS"
CXXFLAGS="-fsanitize=address -fno-omit-frame-pointer" LDFLAGS="-fsanitize=address" \
    cmake -S . -B build-userflags -DFPA_BUILD_TESTS=ON -DFPA_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build-userflags -j"$jobs"

# The fuzz targets: their seeds replayed, then fuzzed from them for a bounded time each.
step "fuzzing: the corpora replayed, then ${FPA_FUZZ_SECONDS:-20} s a target"
cmake -S . -B build-fuzz -DFPA_SANITIZE=address,undefined -DFPA_BUILD_FUZZERS=ON \
    -DFPA_BUILD_TESTS=OFF -DFPA_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build-fuzz -j"$jobs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dict=$PWD/fuzz/fuzz.dict
for target in fast deep writer; do
    mkdir "$work/$target"
    cp "fuzz/corpus-$target/"* "$work/$target/"
    fuzzer=$PWD/build-fuzz/fuzz/fuzz_$target
    if ! (cd "$work" && "$fuzzer" -dict="$dict" -max_total_time="${FPA_FUZZ_SECONDS:-20}" \
            -print_final_stats=1 "$target" >"$target.log" 2>&1); then
        tail -n 60 "$work/$target.log"
        echo "fuzz_$target found a fault; the input that caused it is printed above (Base64)" >&2
        exit 1
    fi
    echo "fuzz_$target:"
    grep -E 'INITED|DONE|^stat::' "$work/$target.log"
done

step "test suite for AArch64 under qemu"
(
    unset CC CXX
    cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" >/dev/null
    cmake --build build-aarch64 -j"$jobs"
    ctest --test-dir build-aarch64 --output-on-failure -j"$jobs"
)

step "device-like build for arm64 and 32-bit arm (clang-19, libc++, Soong's flags) under qemu"
./scripts/device-check.sh

step "extended check passed"
