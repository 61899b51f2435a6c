# Installation and the Debian package (Linux): the program, its man page, bash
# completion, README and the systemd service that runs the HTTP mode.
#
#   cmake --install build --prefix /usr/local
#   cpack --config build/CPackConfig.cmake -B build/packages
#
# Included from the top-level CMakeLists.txt once the TavroCtl target exists.
# The socket simulator is a test tool and is not installed.
if(WIN32)
  return()
endif()

include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/PackagingVersion.cmake)

# libstdc++ and libgcc go into the program, so that the package needs nothing
# but the C library (sanitizer runtimes want the shared ones).
option(TAVRO_STATIC_RUNTIME "Link libstdc++ and libgcc into TavroCtl" ON)
if(TAVRO_STATIC_RUNTIME AND NOT TAVRO_SANITIZE)
  target_link_options(TavroCtl PRIVATE -static-libstdc++ -static-libgcc)
endif()

set(tavro_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(tavro_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/tavroctl)

install(TARGETS TavroCtl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${tavro_packaging_dir}/copyright DESTINATION ${tavro_doc_dir})
# What the program carries of other projects (Licences.cmake wrote them).
install(DIRECTORY ${PROJECT_BINARY_DIR}/licences/ DESTINATION ${tavro_doc_dir}/licences)
install(FILES ${tavro_packaging_dir}/TavroCtl.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME TavroCtl)

# The lower-case name that shells and package names lead users to type:
# links to the program, its man page and its completion. The program reads
# its name from its own file, so it writes the same lines under either name.
set(tavro_links_dir ${PROJECT_BINARY_DIR}/packaging/links)
file(MAKE_DIRECTORY ${tavro_links_dir})
file(CREATE_LINK TavroCtl ${tavro_links_dir}/tavroctl SYMBOLIC)
file(CREATE_LINK TavroCtl.1.gz ${tavro_links_dir}/tavroctl.1.gz SYMBOLIC)
install(FILES ${tavro_links_dir}/tavroctl DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${tavro_links_dir}/tavroctl DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)

# The man page and the change logs are installed compressed, as Debian's
# tools expect; -n keeps the archives free of the build's time stamp. The
# Debian package's change log is "changelog" while the package's version is
# the program's alone (a native package, to Debian's tools); once a release
# adds its number, a Debian revision, they want it as "changelog.Debian",
# beside the project's own change log, CHANGELOG.md, as "changelog".
find_program(TAVRO_GZIP gzip)
set(tavro_doc_targets)
# tavro_install_compressed(SOURCE NAME DESTINATION): SOURCE installed as
# NAME.gz (as NAME without gzip).
function(tavro_install_compressed source name destination)
  if(NOT TAVRO_GZIP)
    install(FILES ${source} DESTINATION ${destination} RENAME ${name})
    return()
  endif()
  set(plain ${PROJECT_BINARY_DIR}/packaging/${name})
  add_custom_command(
    OUTPUT ${plain}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
    COMMAND ${TAVRO_GZIP} -9nf ${plain}
    DEPENDS ${source}
    VERBATIM)
  install(FILES ${plain}.gz DESTINATION ${destination})
  set(tavro_doc_targets ${tavro_doc_targets} ${plain}.gz PARENT_SCOPE)
endfunction()
tavro_install_compressed(${tavro_packaging_dir}/TavroCtl.1 TavroCtl.1 ${CMAKE_INSTALL_MANDIR}/man1)
if(TAVRO_RELEASE_NUMBER)
  tavro_install_compressed(${tavro_packaging_dir}/changelog changelog.Debian ${tavro_doc_dir})
  tavro_install_compressed(${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog ${tavro_doc_dir})
else()
  tavro_install_compressed(${tavro_packaging_dir}/changelog changelog ${tavro_doc_dir})
endif()
if(TAVRO_GZIP)
  add_custom_target(tavro_doc_files ALL DEPENDS ${tavro_doc_targets})
  install(FILES ${tavro_links_dir}/tavroctl.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The program that links the C library statically tells lintian so.
if(TAVRO_STATIC_PROGRAM)
  install(FILES ${tavro_packaging_dir}/tavroctl.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME tavroctl)
endif()

# The service's unit and start script name the installed program, whose path
# is only known at install time (cpack installs under /usr, cmake --install
# under the prefix it is given): InstallService.cmake writes them then.
install(CODE "
  set(TAVRO_PACKAGING_DIR [==[${tavro_packaging_dir}]==])
  set(TAVRO_PACKAGING_WORK_DIR [==[${PROJECT_BINARY_DIR}/packaging]==])
  set(TAVRO_INSTALL_BINDIR [==[${CMAKE_INSTALL_BINDIR}]==])
  set(TAVRO_INSTALL_LIBEXECDIR [==[${CMAKE_INSTALL_LIBEXECDIR}]==])
")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallService.cmake)

# --- Debian package -------------------------------------------------------

# The home page is the one the help text shows.
file(STRINGS ${PROJECT_SOURCE_DIR}/util/product.h tavro_web_address_line REGEX "kProductWebAddress *=")
string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" tavro_web_address "${tavro_web_address_line}")

# The package's version is the release's (PackagingVersion.cmake): the
# program's version, and from a second release of it on the release's number
# as the Debian revision, tavroctl_1.0.0.0-2_amd64.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavroctl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(TAVRO_RELEASE_NUMBER)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAVRO_RELEASE_NUMBER})
endif()
set(CPACK_PACKAGE_VENDOR "TavroCtl")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find and switch S20 Wi-Fi smart sockets")
set(CPACK_PACKAGE_DESCRIPTION
    "TavroCtl finds S20 Wi-Fi smart sockets on the local network and turns
them on or off over their own UDP protocol. It works from the command line
(scan, on, off) or as a small HTTP server that answers JSON, optionally
behind HTTP Basic authentication; a systemd service for the HTTP mode is
included.")
set(CPACK_PACKAGE_CONTACT "TavroCtl maintainers <maintainers@tavroctl.example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${tavro_web_address}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Reload systemd, restart a running service on upgrade, stop it on removal,
# remove its links and configuration on purge; never enable or start it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${tavro_packaging_dir}/debian/postinst ${tavro_packaging_dir}/debian/prerm ${tavro_packaging_dir}/debian/postrm)
# The sources of the libraries linked into the program, as Debian's policy
# asks of statically linked code. CPack has no variable for Built-Using: the
# field goes on a line of its own after Source's value.
if(TAVRO_BUILT_USING)
  set(CPACK_DEBIAN_PACKAGE_SOURCE "${CPACK_PACKAGE_NAME}\nBuilt-Using: ${TAVRO_BUILT_USING}")
endif()
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps knows only this machine's libraries. A program linked
  # statically needs none; otherwise the cross build links Debian 12's C
  # library, 2.36, and uses its newest symbols (arc4random, through the
  # static libstdc++), as the x86-64 package does.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  if(NOT TAVRO_STATIC_PROGRAM)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36)")
  endif()
  # The 32-bit ARM program runs on armhf and armel systems alike: its package
  # is armhf, the architecture of Raspberry Pi OS, unless cpack is told
  # otherwise (-D CPACK_DEBIAN_PACKAGE_ARCHITECTURE=armel).
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  endif()
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
