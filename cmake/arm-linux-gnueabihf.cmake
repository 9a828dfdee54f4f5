# Cross build for 32-bit Arm Linux with Debian's g++-arm-linux-gnueabihf, for armv7-a with NEON
# in thumb code, as the 32-bit variant of an arm64 device runs; programs run under qemu-arm.
# Debian's armhf liblog cannot be installed beside the host's, so FPA_ARM_SYSROOT names a folder
# it was unpacked into (scripts/bench.sh --instructions-arm does that).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=neon -mthumb")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=neon -mthumb")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FPA_ARM_SYSROOT)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf ${FPA_ARM_SYSROOT} /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The cross toolchain's C library only, as for AArch64 (see aarch64-linux-gnu.cmake).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf
    -E LD_LIBRARY_PATH=${FPA_ARM_SYSROOT}/usr/lib/arm-linux-gnueabihf/android:/usr/arm-linux-gnueabihf/lib)
