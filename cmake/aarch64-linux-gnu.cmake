# Cross build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu; the tests run under
# qemu-aarch64 (qemu-user). Debian's arm64 builds of android-liblog-dev and libgtest-dev
# provide the libraries (dpkg --add-architecture arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Search the arm64 folders only (and any root a caller adds), never the host's.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One C runtime throughout: the cross toolchain's. Letting the loader take Debian's arm64 libc
# from /lib/aarch64-linux-gnu beside the toolchain's mixes two builds of glibc, and every
# program that starts a thread then spins forever. binfmt_misc may not be mounted, so qemu is
# named explicitly.
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
