# Cross build for Linux arm64 (Raspberry Pi OS 64-bit, Debian arm64) with
# Debian's cross compiler, g++-aarch64-linux-gnu.
#
#   cmake --preset arm64    (or -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)
#
# Test programs run on this machine under qemu-user, with the arm64 C library
# of Debian's cross packages as their root for the dynamic loader.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TAVRO_CROSS_TRIPLET aarch64-linux-gnu)
set(TAVRO_CROSS_EMULATOR qemu-aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/LinuxCross.cmake")
