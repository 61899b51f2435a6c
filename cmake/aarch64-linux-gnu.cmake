# Cross build for Linux arm64 (Raspberry Pi OS 64-bit, Debian arm64) with
# Debian's cross compiler, g++-aarch64-linux-gnu.
#
#   cmake --preset arm64    (or -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)
#
# Test programs run on this machine under qemu-user, with the arm64 C library
# of Debian's cross packages as their root for the dynamic loader.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TAVRO_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TAVRO_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAVRO_CROSS_TRIPLET}-g++)

# Libraries, headers and packages come from the arm64 tree only, never from
# the x86-64 system; programs (qemu, ip) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVRO_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(TAVRO_ARM64_SYSROOT /usr/${TAVRO_CROSS_TRIPLET})

get_property(tavro_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT tavro_in_try_compile)
  include("${CMAKE_CURRENT_LIST_DIR}/CrossBoostHeaders.cmake")

  set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-aarch64;-L;${TAVRO_ARM64_SYSROOT}"
      CACHE STRING "Runs an arm64 program of this build")
endif()
