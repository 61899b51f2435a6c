# cmake -DQEMU=qemu-arm -DPROGRAM=TavroCtl -DREFERENCE=arm1176 -DPROCESSOR=cortex-a8
#       -P processor_check.cmake
#
# Runs the 32-bit ARM program's help on one emulated processor: it must write
# the same help as on the reference processor, on which the end-to-end tests
# check every line, and end with 0. The program is linked statically: it
# needs no library of the emulated system.
function(run_help processor out_result out_output)
  execute_process(COMMAND ${QEMU} -cpu ${processor} ${PROGRAM} -h
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 120)
  set(${out_result} "${result}" PARENT_SCOPE)
  set(${out_output} "${output}${errors}" PARENT_SCOPE)
endfunction()

run_help(${REFERENCE} reference_result reference_output)
if(NOT reference_result EQUAL 0 OR NOT reference_output MATCHES "\nTavroCtl v[0-9.]+\r?\n")
  message(FATAL_ERROR "no help on the reference processor ${REFERENCE}: ${reference_result}\n${reference_output}")
endif()
run_help(${PROCESSOR} result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "on ${PROCESSOR} the program ended with \"${result}\":\n${output}")
endif()
if(NOT output STREQUAL reference_output)
  message(FATAL_ERROR "on ${PROCESSOR} the help differs from ${REFERENCE}'s:\n${output}")
endif()
