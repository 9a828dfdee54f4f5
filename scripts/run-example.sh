#!/usr/bin/env bash
# Builds the library and the example host, then plays its session: reports on stdout, the
# library's log on stderr. Arguments go to the host (--timeline, --sessions N --seed S).
#   scripts/run-example.sh --analyse [N]   a simulated fleet of N sessions (default 10000),
#                                          summarised by tools/fpa_report.py, plots in out/
# Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
fpa_require_packages "${FPA_BUILD_PACKAGES[@]}" rapidjson-dev

build=${FPA_EXAMPLE_BUILD_DIR:-build-example}
cmake -S . -B "$build" -DFPA_BUILD_TESTS=OFF -DFPA_BUILD_EXAMPLES=ON >/dev/null
cmake --build "$build" -j"$(fpa_jobs)" >/dev/null
host="$build/examples/fingerprint_analysis_example"
if [ "${1:-}" = "--analyse" ]; then
    fpa_require_packages "${FPA_TOOL_PACKAGES[@]}"
    mkdir -p out
    "$host" --sessions "${2:-10000}" --seed 1 >out/fleet.txt 2>out/fleet.log
    /usr/bin/python3 tools/fpa_report.py --plot out out/fleet.txt
    exit 0
fi
exec "$host" "$@"
