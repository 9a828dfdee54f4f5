#!/usr/bin/env bash
# The device-like build: the library, the device test and the fuzz target as a device tree
# builds them (clang-19 and lld for AArch64, libc++, Soong's flags and Android.bp's), the test
# and the fuzz seeds run under qemu-aarch64, the ABI held to abi/arm64. Arguments go to
# scripts/device_build.py (for example --write-abi-dump FILE). Installs what is missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
fpa_require_packages "${FPA_DEVICE_PACKAGES[@]}"

# Debian's libc++ of one version installs for one architecture at a time, so the arm64 one is
# unpacked into a private sysroot instead of installed.
out=${FPA_DEVICE_BUILD_DIR:-build-device}
sysroot=$out/sysroot
if [ ! -f "$sysroot/.complete" ]; then
    rm -rf "$sysroot"
    mkdir -p "$sysroot/debs"
    # A machine whose package lists predate the arm64 architecture reads them once more.
    (cd "$sysroot/debs" && { apt-get download -qq "${FPA_DEVICE_LIBCXX_DEBS[@]}" ||
        { apt-get update -qq && apt-get download -qq "${FPA_DEVICE_LIBCXX_DEBS[@]}"; }; })
    for deb in "$sysroot"/debs/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
    touch "$sysroot/.complete"
fi
/usr/bin/python3 scripts/device_build.py --root . --out "$out" \
    --libcxx "$sysroot/usr/lib/llvm-19" --abi-dump abi/arm64/libFingerprintAnalysis.abi "$@"
