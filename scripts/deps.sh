# Sourced by the scripts in this folder: installs missing Debian packages when run as root,
# otherwise names them and stops.

# fpa_require_packages PKG...: every PKG (a Debian package name, PKG:arm64 for the arm64
# build) must be installed. An arm64 library needs the arm64 architecture, and its libc must be
# the very version of the host's, so both libcs are installed in the same step.
fpa_require_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local arm64=""
    case " ${missing[*]}" in *:arm64*) arm64=1 ;; esac
    local install=("${missing[@]}")
    [ -n "$arm64" ] && install=(libc6 libc6:arm64 "${missing[@]}")
    if ! command -v apt-get >/dev/null 2>&1; then
        echo "Missing packages: ${missing[*]}. This machine has no apt-get; install the" \
             "equivalents of these Debian packages and run again." >&2
        exit 1
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]}. Install them, then run again:" >&2
        [ -n "$arm64" ] && echo "    sudo dpkg --add-architecture arm64" >&2
        echo "    sudo apt-get update && sudo apt-get install -y ${install[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]} ..." >&2
    export DEBIAN_FRONTEND=noninteractive
    if [ -n "$arm64" ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
        dpkg --add-architecture arm64
    fi
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${install[@]}" >/dev/null
}

fpa_jobs() { nproc 2>/dev/null || echo 2; }

# fpa_require_devtools: the trace importer of Chrome DevTools (npm's @paulirish/trace_engine, at
# the version tools/devtools/package.json pins) in tools/devtools/node_modules, for the test that
# imports the analyser's trace with it. It needs Node.js and npm: Debian's, where none is there.
fpa_require_devtools() {
    local dir=tools/devtools
    local want
    want=$(sed -n 's/.*"@paulirish\/trace_engine": "\(.*\)".*/\1/p' "$dir/package.json")
    if [ -f "$dir/node_modules/@paulirish/trace_engine/package.json" ] &&
            grep -q "\"version\": \"$want\"" "$dir/node_modules/@paulirish/trace_engine/package.json"; then
        return 0
    fi
    command -v npm >/dev/null 2>&1 || fpa_require_packages nodejs npm
    echo "Installing @paulirish/trace_engine $want into $dir ..." >&2
    (cd "$dir" && npm install --no-package-lock --no-audit --no-fund --loglevel=error) >&2
}

# fpa_unpack_sysroot DIR DEBIAN_ARCH PKG...: Debian's packages for another architecture that
# cannot be installed beside the host's, downloaded (no install) and unpacked into DIR once.
fpa_unpack_sysroot() {
    local dir=$1 debian=$2
    shift 2
    [ -f "$dir/.complete" ] && return 0
    rm -rf "$dir"
    mkdir -p "$dir/debs"
    local debs=("${@/%/:$debian}")
    if ! { dpkg --print-architecture; dpkg --print-foreign-architectures; } | grep -qx "$debian"; then
        if [ "$(id -u)" -ne 0 ]; then
            echo "Debian's $debian packages are needed: run, then try again:" >&2
            echo "    sudo dpkg --add-architecture $debian && sudo apt-get update" >&2
            exit 1
        fi
        dpkg --add-architecture "$debian"
        apt-get update -qq
    fi
    # A machine whose package lists predate the architecture reads them once more.
    (cd "$dir/debs" && { apt-get download -qq "${debs[@]}" 2>/dev/null ||
        { apt-get update -qq && apt-get download -qq "${debs[@]}"; }; }) >&2
    local deb
    for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir"; done
    touch "$dir/.complete"
}

# Packages every host build needs.
FPA_BUILD_PACKAGES=(cmake make g++ android-liblog-dev)
FPA_TEST_PACKAGES=(libgtest-dev rapidjson-dev abigail-tools mini-soong python3-pytest
    python3-matplotlib python3-scipy
    postgresql python3-pandas  # the CSV export checked by a private server and by pandas
    pkgconf  # the installed pkg-config file, read as a consumer reads it
    qemu-user  # the writer on an x86 CPU without SSSE3
    libclang-rt-19-dev)  # FuzzedDataProvider.h, for the deep fuzz seeds replayed in the suite
# What the report analyser (tools/fpa_report.py) needs from Debian.
FPA_TOOL_PACKAGES=(python3 python3-matplotlib python3-scipy)

# Cross tools and Debian's arm64 libraries for the AArch64 build run under qemu.
FPA_ARM64_PACKAGES=(g++-aarch64-linux-gnu qemu-user android-liblog-dev:arm64 libgtest-dev:arm64)

# The device-like build: clang-19 and lld-19 (libclang-rt-19-dev for the fuzz target's header),
# GoogleTest's sources, Debian's arm64 loader, libc and liblog, and the libc++ packages that
# scripts/device-check.sh unpacks into a sysroot of its own per arch (apt-get download, no
# install; armhf's liblog too).
FPA_DEVICE_PACKAGES=(clang-19 lld-19 libclang-rt-19-dev googletest qemu-user gcc-aarch64-linux-gnu
    libc6-dev-arm64-cross android-liblog-dev:arm64 abigail-tools mini-soong cmake)
FPA_DEVICE_LIBCXX_DEBS=(libc++-19-dev libc++1-19 libc++abi-19-dev libc++abi1-19 libunwind-19
    libunwind-19-dev)
# 32-bit arm: the cross toolchain's crt files, libgcc and libc (the loader qemu-arm is given), and
# the libstdc++ that Debian's armhf liblog needs.
FPA_DEVICE_ARM_PACKAGES=(gcc-arm-linux-gnueabihf libc6-dev-armhf-cross libstdc++6-armhf-cross)
FPA_ARMHF_LIBLOG_DEBS=(android-liblog-dev android-liblog)
