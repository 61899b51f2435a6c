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
  # Boost is used header-only, from the same Debian package as the x86-64
  # build. Its folder is reached through one that holds nothing but a link to
  # it, so that no x86-64 header of /usr/include can shadow an arm64 one.
  set(tavro_boost_root "${CMAKE_BINARY_DIR}/boost-headers")
  if(NOT EXISTS "${tavro_boost_root}/boost")
    file(MAKE_DIRECTORY "${tavro_boost_root}")
    file(CREATE_LINK /usr/include/boost "${tavro_boost_root}/boost" SYMBOLIC)
  endif()
  set(Boost_INCLUDE_DIR "${tavro_boost_root}" CACHE PATH "Boost headers for the arm64 build")
  set(Boost_NO_BOOST_CMAKE ON)
  set(Boost_NO_SYSTEM_PATHS ON)

  set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-aarch64;-L;${TAVRO_ARM64_SYSROOT}"
      CACHE STRING "Runs an arm64 program of this build")
endif()
