#!/usr/bin/env bash
# Rewrites the reference ABI dumps with libabigail's abidw: abi/x86_64 from a Release build of
# the host package (g++, libstdc++), abi/arm64 from the device-like build (clang, libc++), the
# layout a device has. Run it after an intended change of the exported interface (a new
# function, a new member, a changed type) and commit abi/ with the change. Installs what is
# missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
fpa_require_packages "${FPA_BUILD_PACKAGES[@]}" abigail-tools
unset CC CXX

build=build-abi-x86_64
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFPA_BUILD_TESTS=OFF \
    -DFPA_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j"$(fpa_jobs)" >/dev/null
mkdir -p abi/x86_64
# Locations keep their full paths: abidiff matches them against --headers-dir2.
abidw --no-corpus-path --no-comp-dir-path --headers-dir include \
    --out-file abi/x86_64/libFingerprintAnalysis.abi "$build/libFingerprintAnalysis.so"
echo abi/x86_64/libFingerprintAnalysis.abi
./scripts/device-check.sh --arch arm64 --no-run --write-abi-dump abi/arm64/libFingerprintAnalysis.abi
