# Included by the cross toolchain files. Boost is used header-only, from the
# same Debian package as the native build. Its folder is reached through one
# that holds nothing but a link to it, so that no native header of
# /usr/include can shadow one of the cross compiler's.
set(tavro_boost_root "${CMAKE_BINARY_DIR}/boost-headers")
if(NOT EXISTS "${tavro_boost_root}/boost")
  file(MAKE_DIRECTORY "${tavro_boost_root}")
  file(CREATE_LINK /usr/include/boost "${tavro_boost_root}/boost" SYMBOLIC)
endif()
set(Boost_INCLUDE_DIR "${tavro_boost_root}" CACHE PATH "Boost headers for the cross build")
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_NO_SYSTEM_PATHS ON)
