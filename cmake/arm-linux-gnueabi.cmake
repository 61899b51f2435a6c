# Cross build for 32-bit Linux ARM, one program for every such board: the
# Raspberry Pi 1, Zero and Zero W (ARMv6, ARM1176) as well as the Pi 2, 3, 4,
# 5 and Zero 2 W under a 32-bit system, Raspberry Pi OS or Debian armhf or
# armel alike. Debian's cross compiler for armel, g++-arm-linux-gnueabi.
#
#   cmake --preset arm    (or -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi.cmake)
#
# The compiler and the C and C++ libraries of Debian's armel cross packages
# are built for ARMv5TE with software floating point, which every later ARM
# processor runs. The Release program links them statically, so it needs
# none of the board's libraries, whose floating-point convention (armhf's
# hard-float) would not match; Debian's armhf libraries need ARMv7 besides.
#
# Test programs run on this machine under qemu-user, emulating the ARM1176
# of the Raspberry Pi 1 and Zero, the oldest processor the program is meant for.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TAVRO_CROSS_TRIPLET arm-linux-gnueabi)
set(TAVRO_CROSS_EMULATOR qemu-arm -cpu arm1176)
include("${CMAKE_CURRENT_LIST_DIR}/LinuxCross.cmake")
