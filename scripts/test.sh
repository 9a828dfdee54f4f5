#!/usr/bin/env bash
# Builds the library and runs the whole test suite; installs what is missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
fpa_require_packages "${FPA_BUILD_PACKAGES[@]}" "${FPA_TEST_PACKAGES[@]}"
fpa_require_devtools

build=${FPA_BUILD_DIR:-build}
cmake -S . -B "$build" -DFPA_BUILD_TESTS=ON
cmake --build "$build" -j"$(fpa_jobs)"
ctest --test-dir "$build" --output-on-failure -j"$(fpa_jobs)"
