# cmake -DQEMU=qemu-arm -DSYSROOT=/usr/arm-linux-gnueabihf -DPROGRAM=TavroCtl
#       -DREFERENCE=cortex-a7 -DPROCESSOR=cortex-a8 -DEXPECT=help|illegal-instruction
#       -P processor_check.cmake
#
# Runs the armhf program's help on one emulated processor. "help": the
# program writes the same help as on the reference processor, on which the
# end-to-end tests check every line, and ends with 0. "illegal-instruction":
# the program is killed by SIGILL before it has written anything.
function(run_help processor out_result out_output)
  execute_process(COMMAND ${QEMU} -cpu ${processor} -L ${SYSROOT} ${PROGRAM} -h
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 120)
  set(${out_result} "${result}" PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

run_help(${PROCESSOR} result output)
if(EXPECT STREQUAL "help")
  run_help(${REFERENCE} reference_result reference_output)
  if(NOT reference_result EQUAL 0 OR NOT reference_output MATCHES "\nTavroCtl v[0-9.]+\r?\n")
    message(FATAL_ERROR "no help on the reference processor ${REFERENCE}: ${reference_result}\n${reference_output}")
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "on ${PROCESSOR} the program ended with \"${result}\"")
  endif()
  if(NOT output STREQUAL reference_output)
    message(FATAL_ERROR "on ${PROCESSOR} the help differs from ${REFERENCE}'s:\n${output}")
  endif()
elseif(EXPECT STREQUAL "illegal-instruction")
  if(NOT result STREQUAL "Illegal instruction")
    message(FATAL_ERROR "on ${PROCESSOR} the program ended with \"${result}\", not by an illegal instruction")
  endif()
  if(NOT output STREQUAL "")
    message(FATAL_ERROR "on ${PROCESSOR} the program wrote before it stopped:\n${output}")
  endif()
else()
  message(FATAL_ERROR "EXPECT is help or illegal-instruction, not \"${EXPECT}\"")
endif()
