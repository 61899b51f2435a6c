# What the program carries of other projects, and what their licences ask of
# whoever passes it on. Writes the folder licences/ of the build:
#   NOTICE           the libraries linked into the program, their licences,
#                    where their sources are, and how to relink TavroCtl with
#                    a changed C library
#   NAME.copyright   Debian's copyright file of each library's package: every
#                    notice of the library, winpthreads' among them
#   LGPL-2.1, GPL-3  the licence texts that NOTICE names
# and sets TAVRO_BUILT_USING to the value of the Debian field Built-Using.
#
# The compiler tells which library files it links; dpkg tells their packages
# and the sources those were built from (for Debian's cross packages, the
# sources their Built-Using names). Without dpkg, NOTICE names the libraries
# without versions and TAVRO_BUILT_USING stays empty.
#
# Included from the top-level CMakeLists.txt once TAVRO_STATIC_PROGRAM is known.

# NOTICE names the release's source archive.
include(${CMAKE_CURRENT_LIST_DIR}/PackagingVersion.cmake)

set(tavro_licences_dir ${PROJECT_BINARY_DIR}/licences)
file(REMOVE_RECURSE ${tavro_licences_dir})
file(MAKE_DIRECTORY ${tavro_licences_dir})
find_program(TAVRO_DPKG_QUERY dpkg-query)

# tavro_library_origin(PREFIX FILE SOURCE_REGEX): for the library file FILE
# (libc.a), as this build's compiler finds it, sets PREFIX_SOURCE and
# PREFIX_VERSION to the Debian source it was built from (the one matching
# SOURCE_REGEX) and PREFIX_COPYRIGHT to its package's copyright file; empty
# when they cannot be found.
function(tavro_library_origin prefix file source_regex)
  foreach(field SOURCE VERSION COPYRIGHT)
    set(${prefix}_${field} "" PARENT_SCOPE)
  endforeach()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT IS_ABSOLUTE "${path}" OR NOT TAVRO_DPKG_QUERY)
    return()
  endif()
  file(REAL_PATH "${path}" path)
  execute_process(COMMAND ${TAVRO_DPKG_QUERY} -S ${path}
                  OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed OR NOT owner MATCHES "^([^:, ]+)")
    return()
  endif()
  set(package ${CMAKE_MATCH_1})
  execute_process(COMMAND ${TAVRO_DPKG_QUERY} -W "-f=\${source:Package}\n\${source:Version}\n\${Built-Using}" ${package}
                  OUTPUT_VARIABLE fields RESULT_VARIABLE failed)
  if(failed)
    return()
  endif()
  string(REPLACE "\n" ";" fields "${fields}")
  list(GET fields 0 source)
  list(GET fields 1 version)
  list(GET fields 2 built_using)
  # A cross package names the source of the library in its Built-Using.
  if(NOT source MATCHES "${source_regex}")
    set(source "")
    string(REPLACE ", " ";" built_using "${built_using}")
    foreach(entry IN LISTS built_using)
      if(entry MATCHES "^([^ ]+) \\(= ([^)]+)\\)$")
        set(name ${CMAKE_MATCH_1})
        set(name_version ${CMAKE_MATCH_2})
        if(name MATCHES "${source_regex}")
          set(source ${name})
          set(version ${name_version})
        endif()
      endif()
    endforeach()
    if(NOT source)
      return()
    endif()
  endif()
  set(${prefix}_SOURCE ${source} PARENT_SCOPE)
  set(${prefix}_VERSION ${version} PARENT_SCOPE)
  if(EXISTS /usr/share/doc/${package}/copyright)
    file(REAL_PATH /usr/share/doc/${package}/copyright copyright)
    set(${prefix}_COPYRIGHT ${copyright} PARENT_SCOPE)
  endif()
endfunction()

# The libraries: name, the file that stands for it, its Debian source, its
# licence, the licence texts to carry, and what NOTICE says of them.
set(tavro_notice_libraries)
if(TAVRO_STATIC_PROGRAM)
  list(APPEND tavro_notice_libraries glibc)
  set(tavro_glibc_TITLE "The GNU C Library (glibc)")
  set(tavro_glibc_FILE libc.a)
  set(tavro_glibc_SOURCE_REGEX "^glibc$")
  set(tavro_glibc_TEXTS LGPL-2.1)
  set(tavro_glibc_LICENCE
      "GNU Lesser General Public License 2.1 or later (LGPL-2.1);\n  some parts under other free licences, all listed in glibc.copyright.")
endif()
list(APPEND tavro_notice_libraries gcc)
set(tavro_gcc_TITLE "GCC's C++ and support libraries (libstdc++, libgcc)")
set(tavro_gcc_FILE libstdc++.a)
set(tavro_gcc_SOURCE_REGEX "^gcc-[0-9]+$")
set(tavro_gcc_TEXTS GPL-3)
set(tavro_gcc_LICENCE
    "GNU General Public License 3 or later (GPL-3) with the GCC\n  Runtime Library Exception 3.1 (in gcc.copyright), under which the\n  program carries them on its own terms.")
if(WIN32)
  list(APPEND tavro_notice_libraries mingw-w64)
  set(tavro_mingw-w64_TITLE "The MinGW-w64 run-time: winpthreads and the C run-time start-up")
  set(tavro_mingw-w64_FILE libwinpthread.a)
  set(tavro_mingw-w64_SOURCE_REGEX "^mingw-w64$")
  set(tavro_mingw-w64_TEXTS)
  set(tavro_mingw-w64_LICENCE
      "winpthreads: the MIT licence (Expat), with two parts under BSD\n  licences; the run-time: the Zope Public License 2.1, public domain and a\n  few other free licences. Every notice is in mingw-w64.copyright\n  (winpthreads' under \"Files: mingw-w64-libraries/winpthreads/*\"), as\n  their licences ask.")
endif()

string(CONCAT tavro_notice
    "TavroCtl ${TAVRO_RELEASE_VERSION}: what the program carries of other projects\n\n"
    "TavroCtl is free software under the MIT licence, whose text comes with it.\n"
    "Besides its own code, the program file holds parts of the libraries\n"
    "below, each under its own licence. Each NAME.copyright here is the\n"
    "copyright file of the Debian package the program was built with; the\n"
    "licence texts named below are in this folder too.\n")
set(tavro_built_using)
set(tavro_texts)
foreach(library IN LISTS tavro_notice_libraries)
  tavro_library_origin(origin ${tavro_${library}_FILE} "${tavro_${library}_SOURCE_REGEX}")
  string(APPEND tavro_notice "\n${tavro_${library}_TITLE}\n")
  if(origin_SOURCE)
    list(APPEND tavro_built_using "${origin_SOURCE} (= ${origin_VERSION})")
    string(REPLACE "+" "%2B" escaped_version "${origin_VERSION}")
    string(REPLACE ":" "%3A" escaped_version "${escaped_version}")
    string(APPEND tavro_notice
           "  Built from Debian's source package ${origin_SOURCE}, version ${origin_VERSION}.\n"
           "  Source: https://snapshot.debian.org/package/${origin_SOURCE}/${escaped_version}/\n"
           "  (on Debian: apt-get source ${origin_SOURCE}=${origin_VERSION})\n")
  endif()
  string(APPEND tavro_notice "  Licence: ${tavro_${library}_LICENCE}\n")
  if(origin_COPYRIGHT)
    configure_file(${origin_COPYRIGHT} ${tavro_licences_dir}/${library}.copyright COPYONLY)
  endif()
  list(APPEND tavro_texts ${tavro_${library}_TEXTS})
endforeach()
string(APPEND tavro_notice
       "\nBoost ${Boost_VERSION_STRING}: Asio, Beast and what they use, as headers\n"
       "  Licence: Boost Software License 1.0, which asks nothing of a program\n"
       "  compiled from them.\n")
if(TAVRO_STATIC_PROGRAM)
  string(APPEND tavro_notice
         "\nUsing a changed C library with TavroCtl\n"
         "  The GNU C Library is linked into the program. Its licence lets you change\n"
         "  the library and use your version with TavroCtl: build TavroCtl from its\n"
         "  source, TavroCtl-${TAVRO_RELEASE_VERSION}-source.tar.gz, published with this program,\n"
         "  against your library, for instance with its libc.a in FOLDER:\n"
         "    cmake -B build -DCMAKE_EXE_LINKER_FLAGS=-LFOLDER && cmake --build build\n"
         "  The program is build/TavroCtl.\n")
endif()
file(WRITE ${tavro_licences_dir}/NOTICE "${tavro_notice}")
foreach(text IN LISTS tavro_texts)
  if(EXISTS /usr/share/common-licenses/${text})
    configure_file(/usr/share/common-licenses/${text} ${tavro_licences_dir}/${text} COPYONLY)
  endif()
endforeach()
list(JOIN tavro_built_using ", " TAVRO_BUILT_USING)
