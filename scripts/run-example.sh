#!/usr/bin/env bash
# Builds the library and the example host, then plays its session: reports on stdout, the
# library's log on stderr. Arguments go to the host (--timeline). Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
fpa_require_packages "${FPA_BUILD_PACKAGES[@]}" rapidjson-dev

build=${FPA_EXAMPLE_BUILD_DIR:-build-example}
cmake -S . -B "$build" -DFPA_BUILD_TESTS=OFF -DFPA_BUILD_EXAMPLES=ON >/dev/null
cmake --build "$build" -j"$(fpa_jobs)" >/dev/null
exec "$build/examples/fingerprint_analysis_example" "$@"
