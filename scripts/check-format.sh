#!/usr/bin/env bash
# Fails when any C or C++ source differs from what .clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
fpa_require_packages clang-format
mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' '*.cc')
clang-format --dry-run --Werror "${files[@]}"
echo "formatting: ${#files[@]} files clean"
