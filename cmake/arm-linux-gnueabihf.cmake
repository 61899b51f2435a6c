# Cross build for 32-bit Linux ARM, hard-float (Raspberry Pi OS 32-bit on a
# Pi 2, 3, 4, 5 or Zero 2 W, Debian armhf) with Debian's cross compiler,
# g++-arm-linux-gnueabihf.
#
#   cmake --preset armhf    (or -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake)
#
# The compiler's defaults are Debian's armhf baseline: ARMv7-A, Thumb-2 and
# VFPv3-D16, no NEON. The ARMv6 boards (Pi 1, Zero, Zero W) lack ARMv7, and
# so does the C library of Debian's cross packages that the program links.
#
# Test programs run on this machine under qemu-user, emulating a Cortex-A7,
# the processor of the Pi 2 and the oldest one the program is meant for.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TAVRO_CROSS_TRIPLET arm-linux-gnueabihf)
set(TAVRO_CROSS_EMULATOR qemu-arm -cpu cortex-a7)
include("${CMAKE_CURRENT_LIST_DIR}/LinuxCross.cmake")
