# Sourced by the scripts in this folder: installs missing Debian packages when run as root,
# otherwise names them and stops.

# fpa_require_packages PKG...: every PKG (a Debian package name) must be installed.
fpa_require_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if ! command -v apt-get >/dev/null 2>&1; then
        echo "Missing packages: ${missing[*]}. This machine has no apt-get; install the" \
             "equivalents of these Debian packages and run again." >&2
        exit 1
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]}. Install them, then run again:" >&2
        echo "    sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]} ..." >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

fpa_jobs() { nproc 2>/dev/null || echo 2; }

# Packages every host build needs.
FPA_BUILD_PACKAGES=(cmake make g++ android-liblog-dev)
FPA_TEST_PACKAGES=(libgtest-dev rapidjson-dev)

# Cross tools and Debian's arm64 libraries for the AArch64 build run under qemu. The arm64
# libc must be the very version of the host's, so both are installed in one step.
fpa_require_arm64_packages() {
    local wanted=(g++-aarch64-linux-gnu qemu-user android-liblog-dev:arm64 libgtest-dev:arm64)
    local pkg missing=()
    for pkg in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]}. Install them, then run again:" >&2
        echo "    sudo dpkg --add-architecture arm64 && sudo apt-get update &&" \
             "sudo apt-get install -y libc6 libc6:arm64 ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]} ..." >&2
    export DEBIAN_FRONTEND=noninteractive
    dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends libc6 libc6:arm64 "${missing[@]}" >/dev/null
}
