# cmake -DSOURCE_DIR=... -DBUILD_DIR=... -P BuildLinuxHarness.cmake
# Builds windows_e2e_tests (and the simulator it starts) in the Linux build at
# BUILD_DIR; configures that build as Release first when it does not exist.
if(NOT EXISTS "${BUILD_DIR}/CMakeCache.txt")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${BUILD_DIR}" -G Ninja -DCMAKE_BUILD_TYPE=Release
                  RESULT_VARIABLE configured)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "configuring ${BUILD_DIR} failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD_DIR}" --target windows_e2e_tests
                RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building windows_e2e_tests in ${BUILD_DIR} failed")
endif()
