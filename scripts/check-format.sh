#!/usr/bin/env bash
# Fails when any C or C++ source differs from what .clang-format makes of it with clang-format 19
# (the oldest a device tree's upload hook runs), or Android.bp from
# what bpfmt (Blueprint's formatter, Debian's blueprint-tools) makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
fpa_require_packages clang-format-19 blueprint-tools
mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' '*.cc')
clang-format-19 --dry-run --Werror "${files[@]}"
echo "formatting: ${#files[@]} files clean"
if [ -n "$(bpfmt -l Android.bp)" ]; then
    bpfmt -d Android.bp
    echo "Android.bp is not in bpfmt's layout: run bpfmt -w Android.bp" >&2
    exit 1
fi
echo "formatting: Android.bp clean"
