#!/usr/bin/env bash
# The device-like build for both device ABIs: the library, the device test and the fuzz target
# as a device tree builds them (clang-19 and lld, libc++, Soong's flags and Android.bp's), for
# arm64 and for 32-bit arm; the test and the fuzz seeds run under qemu-aarch64 and qemu-arm, the
# arm64 ABI held to abi/arm64. `--arch arm64` or `--arch arm` builds one; other arguments go to
# scripts/device_build.py (for example --write-abi-dump FILE). Installs what is missing (as root).
# With FPA_BIONIC_TREE set to a folder laid out as an AOSP tree (bionic/ and system/logging/, of
# the Android release the device runs), every source Android.bp lists is also compiled against
# bionic's and AOSP liblog's headers, which glibc's stand in for otherwise.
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
# sysroot per arch instead (fpa_unpack_sysroot).
out=${FPA_DEVICE_BUILD_DIR:-build-device}
mkdir -p "$out"
for arch in "${arches[@]}"; do
    case $arch in
        arm64)
            root=$out/sysroot-arm64
            fpa_unpack_sysroot "$root" arm64 "${FPA_DEVICE_LIBCXX_DEBS[@]}"
            extra=(--abi-dump abi/arm64/libFingerprintAnalysis.abi)
            ;;
        arm)
            fpa_require_packages "${FPA_DEVICE_ARM_PACKAGES[@]}"
            root=$out/sysroot-arm
            fpa_unpack_sysroot "$root" armhf "${FPA_DEVICE_LIBCXX_DEBS[@]}" "${FPA_ARMHF_LIBLOG_DEBS[@]}"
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
    if [ -n "${FPA_BIONIC_TREE:-}" ]; then
        printf '\n--- every source against bionic'"'"'s headers for %s (%s)\n' "$arch" "$FPA_BIONIC_TREE"
        /usr/bin/python3 scripts/device_build.py --root . --out "$out/bionic-$arch" --arch "$arch" \
            --libcxx "$root/usr/lib/llvm-19" --bionic "$FPA_BIONIC_TREE"
    else
        echo "bionic headers ($arch): skipped; set FPA_BIONIC_TREE to an AOSP tree's folder (bionic/, system/logging/) to compile against them"
    fi
done
