#!/usr/bin/env bash
# Line coverage of src/ by the committed fuzz seeds: the fuzz targets and the library built
# with clang's source-based coverage, each target's seeds replayed once (-runs=0), reported by
# llvm-cov for each target and for all together; `--missed` lists the lines no seed runs.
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
for target in fast deep writer; do
    rm -f "$build"/seeds-"$target"-*.profraw
    LLVM_PROFILE_FILE="$PWD/$build/seeds-$target-%p.profraw" "$build/fuzz/fuzz_$target" -runs=0 \
        "fuzz/corpus-$target" >/dev/null 2>&1
    llvm-profdata-19 merge -sparse "$build"/seeds-"$target"-*.profraw \
        -o "$build/seeds-$target.profdata"
done
llvm-profdata-19 merge -sparse "$build"/seeds-{fast,deep,writer}.profdata \
    -o "$build/seeds-all.profdata"
# The writer target builds its own copy of the writer beside the library's: its lines of src/
# count too (llvm-cov joins the objects' coverage of each file).
for what in fast deep writer all; do
    echo "== seeds of: $what"
    llvm-cov-19 report -instr-profile="$build/seeds-$what.profdata" \
        "$build/libFingerprintAnalysis.so" -object "$build/fuzz/fuzz_writer" "$PWD/src" | tail -n 1
done
if [ "${1:-}" = "--missed" ]; then
    llvm-cov-19 show -instr-profile="$build/seeds-all.profdata" "$build/libFingerprintAnalysis.so" \
        -object "$build/fuzz/fuzz_writer" "$PWD/src" | grep -E '^ *[0-9]+\| +0\|'
fi
