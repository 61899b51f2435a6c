# cmake -DCPACK=cpack -DCONFIG=CPackConfig.cmake -DWORK=folder -DQEMU=qemu-arm
#       -DREFERENCE=arm1176 -DPROGRAM=TavroCtl -P package_check.cmake
#
# The 32-bit ARM program's Debian packages, armhf (Raspberry Pi OS, Debian
# armhf) and armel (Debian on ARMv6 boards), made by cpack as scripts/release
# makes them: each one of its architecture, depending on nothing (the program
# is linked statically, so any system of either architecture takes it),
# naming the sources of what it links, carrying their notices, and holding a
# program that writes the build's help on the reference processor.
function(run_help program out_output)
  execute_process(COMMAND ${QEMU} -cpu ${REFERENCE} ${program} -h
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 120)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${program} -h ended with \"${result}\":\n${output}${errors}")
  endif()
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

# field(VAR PACKAGE NAME): the control field NAME of PACKAGE ("" when missing).
function(field var package name)
  execute_process(COMMAND dpkg-deb --field ${package} ${name} OUTPUT_VARIABLE value
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb --field ${package} ${name} failed")
  endif()
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

run_help(${PROGRAM} built_help)
file(REMOVE_RECURSE ${WORK})
foreach(architecture armhf armel)
  execute_process(COMMAND ${CPACK} -G DEB --config ${CONFIG} -B ${WORK}
                          -D CPACK_DEBIAN_PACKAGE_ARCHITECTURE=${architecture}
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
  file(GLOB package ${WORK}/tavroctl_*_${architecture}.deb)
  if(failed OR NOT package)
    message(FATAL_ERROR "cpack made no ${architecture} package:\n${output}")
  endif()

  field(value ${package} Architecture)
  if(NOT value STREQUAL architecture)
    message(FATAL_ERROR "${package}: Architecture is \"${value}\"")
  endif()
  foreach(name Depends Pre-Depends)
    field(value ${package} ${name})
    if(NOT value STREQUAL "")
      message(FATAL_ERROR "${package}: ${name} is \"${value}\", but the program needs no library")
    endif()
  endforeach()
  field(value ${package} Built-Using)
  if(NOT value MATCHES "^glibc \\(= [^)]+\\), gcc-[0-9]+ \\(= [^)]+\\)$")
    message(FATAL_ERROR "${package}: Built-Using is \"${value}\", not the C library's and GCC's sources")
  endif()

  set(root ${WORK}/${architecture})
  execute_process(COMMAND dpkg-deb --extract ${package} ${root} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb --extract ${package} failed")
  endif()
  foreach(notice NOTICE glibc.copyright gcc.copyright LGPL-2.1 GPL-3)
    if(NOT EXISTS ${root}/usr/share/doc/tavroctl/licences/${notice})
      message(FATAL_ERROR "${package} has no licences/${notice}")
    endif()
  endforeach()
  run_help(${root}/usr/bin/TavroCtl packaged_help)
  if(NOT packaged_help STREQUAL built_help)
    message(FATAL_ERROR "the ${architecture} package's program writes another help:\n${packaged_help}")
  endif()
endforeach()
