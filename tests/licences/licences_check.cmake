# cmake -DFOLDER=build/licences -DLIBRARIES=glibc,gcc -DTEXTS=GPL-3,LGPL-2.1
#       -DVERSION=1.0.0.0 -DSTATIC=ON -P licences_check.cmake
#
# Checks the notices that Licences.cmake wrote for the libraries LIBRARIES.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" LIBRARIES "${LIBRARIES}")
string(REPLACE "," ";" TEXTS "${TEXTS}")
set(faults)

file(READ ${FOLDER}/NOTICE notice)
# Each library: its Debian source with version, where to find it, and its
# package's copyright file.
string(REGEX MATCHALL "Built from Debian's source package [^,]+, version [^\n]+\\.\n  Source: https://snapshot\\.debian\\.org/package/[^/]+/[^/]+/\n"
       sources "${notice}")
list(LENGTH sources source_count)
list(LENGTH LIBRARIES library_count)
if(NOT source_count EQUAL library_count)
  list(APPEND faults "NOTICE names ${source_count} sources for the ${library_count} libraries ${LIBRARIES}")
endif()
foreach(library IN LISTS LIBRARIES)
  if(NOT EXISTS ${FOLDER}/${library}.copyright)
    list(APPEND faults "no ${library}.copyright")
    continue()
  endif()
  file(SIZE ${FOLDER}/${library}.copyright size)
  if(size LESS 100)
    list(APPEND faults "${library}.copyright holds ${size} bytes")
  endif()
endforeach()
if("mingw-w64" IN_LIST LIBRARIES)
  file(READ ${FOLDER}/mingw-w64.copyright copyright)
  if(NOT copyright MATCHES "Files: mingw-w64-libraries/winpthreads/\\*\nCopyright: [^\n]+\nLicense: expat")
    list(APPEND faults "mingw-w64.copyright holds no notice of winpthreads")
  endif()
endif()
foreach(text IN LISTS TEXTS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${FOLDER}/${text} /usr/share/common-licenses/${text}
                  RESULT_VARIABLE different)
  if(different)
    list(APPEND faults "${text} is not the licence text of /usr/share/common-licenses")
  endif()
endforeach()
# What the C library's licence asks of a program that links it statically.
if(STATIC AND NOT notice MATCHES "build TavroCtl from its\n  source, TavroCtl-${VERSION}-source\\.tar\\.gz")
  list(APPEND faults "NOTICE does not say how to relink with a changed C library")
endif()

if(faults)
  list(JOIN faults "\n" faults)
  message(FATAL_ERROR "${faults}\n--- NOTICE:\n${notice}")
endif()
