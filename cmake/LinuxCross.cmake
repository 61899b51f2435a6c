# Included by the Linux cross toolchain files, which set first:
#   CMAKE_SYSTEM_PROCESSOR   the target's processor, as CMake names it
#   TAVRO_CROSS_TRIPLET      Debian's name of the cross compiler and its tree
#   TAVRO_CROSS_EMULATOR     the qemu-user program and its options
# Builds with Debian's cross compiler against the target's C library from
# Debian's cross packages; test programs run on this machine under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${TAVRO_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAVRO_CROSS_TRIPLET}-g++)

# Libraries, headers and packages come from the target's tree only, never from
# the x86-64 system; programs (qemu, ip) from the host.
set(TAVRO_CROSS_SYSROOT /usr/${TAVRO_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${TAVRO_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

get_property(tavro_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT tavro_in_try_compile)
  include("${CMAKE_CURRENT_LIST_DIR}/CrossBoostHeaders.cmake")

  # The target's dynamic loader and C library are found under the tree.
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TAVRO_CROSS_EMULATOR};-L;${TAVRO_CROSS_SYSROOT}"
      CACHE STRING "Runs a ${CMAKE_SYSTEM_PROCESSOR} program of this build")
endif()
