#!/usr/bin/env bash
# Rewrites the reference ABI dumps from Release builds of the library (host and AArch64) with
# libabigail's abidw. Run it after an intended change of the exported interface (a new function,
# a new member, a changed type) and commit abi-dumps/ with the change; the ABI check then holds
# the new interface. Installs what is missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
fpa_require_packages "${FPA_BUILD_PACKAGES[@]}" abigail-tools "${FPA_ARM64_PACKAGES[@]}"
jobs=$(fpa_jobs)
unset CC CXX

dump() {  # dump BUILD_DIR ARCH [cmake args...]
    local build=$1 arch=$2
    shift 2
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFPA_BUILD_TESTS=OFF \
        -DFPA_BUILD_EXAMPLES=OFF "$@" >/dev/null
    cmake --build "$build" -j"$jobs" >/dev/null
    mkdir -p "abi-dumps/$arch"
    # Locations keep their full paths: abidiff matches them against --headers-dir2.
    abidw --no-corpus-path --no-comp-dir-path --headers-dir include --out-file "abi-dumps/$arch/libFingerprintAnalysis.abi" \
        "$build/libFingerprintAnalysis.so"
    echo "abi-dumps/$arch/libFingerprintAnalysis.abi"
}
dump build-abi-x86_64 x86_64
dump build-abi-arm64 arm64 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake"
