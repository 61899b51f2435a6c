# Cross build for Windows x86-64 with Debian's MinGW-w64 compilers, POSIX
# thread model (std::thread needs it). The result runs on a bare Windows
# machine: libstdc++, libgcc and winpthread are linked into the .exe.
#
#   cmake --preset windows    (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
#
# Test programs run under wine through wine-run.sh beside this file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVRO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVRO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVRO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVRO_MINGW_TRIPLET}-windres)

# Libraries, headers and packages come from the MinGW tree only, never from
# the Linux system; programs (the RC compiler, wine) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVRO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

get_property(tavro_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT tavro_in_try_compile)
  include("${CMAKE_CURRENT_LIST_DIR}/CrossBoostHeaders.cmake")

  # Test programs (CTest, GoogleTest discovery) run under wine, headless, with
  # its configuration kept in the build folder.
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wine"
      CACHE STRING "Runs a Windows program of this build")
endif()
