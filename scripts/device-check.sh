#!/usr/bin/env bash
# The device-like build for both device ABIs: the library, the device test and the fuzz target
# as a device tree builds them (clang-19 and lld, libc++, Soong's flags and Android.bp's), for
# arm64 and for 32-bit arm; the test and the fuzz seeds run under qemu-aarch64 and qemu-arm, the
# arm64 ABI held to abi/arm64. `--arch arm64` or `--arch arm` builds one; other arguments go to
# scripts/device_build.py (for example --write-abi-dump FILE). Installs what is missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
fpa_require_packages "${FPA_DEVICE_PACKAGES[@]}"

arches=(arm64 arm)
if [ "${1:-}" = "--arch" ]; then
    arches=("$2")
    shift 2
fi

# Debian's libc++ of one version installs for one architecture at a time, and its armhf liblog
# beside the host's would need armhf's libc installed too: both are unpacked into a private
# sysroot per arch instead (apt-get download, no install).
# sysroot ARCH DEBIAN_ARCH PACKAGES...: unpacks the packages for ARCH once; prints the folder.
sysroot() {
    local dir=$out/sysroot-$1 debian=$2
    shift 2
    if [ ! -f "$dir/.complete" ]; then
        rm -rf "$dir"
        mkdir -p "$dir/debs"
        local debs=("${@/%/:$debian}")
        if ! { dpkg --print-architecture; dpkg --print-foreign-architectures; } | grep -qx "$debian"; then
            dpkg --add-architecture "$debian"
            apt-get update -qq
        fi
        # A machine whose package lists predate the architecture reads them once more.
        (cd "$dir/debs" && { apt-get download -qq "${debs[@]}" 2>/dev/null ||
            { apt-get update -qq && apt-get download -qq "${debs[@]}"; }; }) >&2
        for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir"; done
        touch "$dir/.complete"
    fi
    echo "$dir"
}

out=${FPA_DEVICE_BUILD_DIR:-build-device}
mkdir -p "$out"
for arch in "${arches[@]}"; do
    case $arch in
        arm64)
            root=$(sysroot arm64 arm64 "${FPA_DEVICE_LIBCXX_DEBS[@]}")
            extra=(--abi-dump abi/arm64/libFingerprintAnalysis.abi)
            ;;
        arm)
            fpa_require_packages "${FPA_DEVICE_ARM_PACKAGES[@]}"
            root=$(sysroot arm armhf "${FPA_DEVICE_LIBCXX_DEBS[@]}" android-liblog-dev android-liblog)
            extra=(--liblog-dir "$root/usr/lib/arm-linux-gnueabihf/android")
            ;;
        *)
            echo "device-check.sh: no device ABI $arch (arm64 or arm)" >&2
            exit 2
            ;;
    esac
    printf '\n--- device-like build for %s\n' "$arch"
    /usr/bin/python3 scripts/device_build.py --root . --out "$out/$arch" --arch "$arch" \
        --libcxx "$root/usr/lib/llvm-19" "${extra[@]}" "$@"
done
