#!/usr/bin/env bash
# Line coverage of src/ by the committed fuzz seeds: the fuzz target and the library built with
# clang's source-based coverage, the seeds replayed once (-runs=0), the report by llvm-cov.
# Installs what is missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
fpa_require_packages "${FPA_BUILD_PACKAGES[@]}" rapidjson-dev clang-19 libclang-rt-19-dev llvm-19
build=${FPA_COVERAGE_BUILD_DIR:-build-coverage}
flags="-fprofile-instr-generate -fcoverage-mapping"
CC=clang-19 CXX=clang++-19 CXXFLAGS="$flags" LDFLAGS="$flags" \
    cmake -S . -B "$build" -DFPA_BUILD_FUZZERS=ON -DFPA_BUILD_TESTS=OFF -DFPA_BUILD_EXAMPLES=OFF \
    >/dev/null
cmake --build "$build" -j"$(fpa_jobs)" >/dev/null
rm -f "$build"/seeds-*.profraw
LLVM_PROFILE_FILE="$PWD/$build/seeds-%p.profraw" "$build/fuzz/fuzz_library" -runs=0 fuzz/corpus \
    >/dev/null 2>&1
llvm-profdata-19 merge -sparse "$build"/seeds-*.profraw -o "$build/seeds.profdata"
llvm-cov-19 report -instr-profile="$build/seeds.profdata" "$build/libFingerprintAnalysis.so" \
    -object "$build/fuzz/fuzz_library" "$PWD/src"
