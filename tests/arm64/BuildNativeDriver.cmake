# cmake -DSOURCE_DIR=... -DBUILD_DIR=... -P BuildNativeDriver.cmake
# Builds arm64_console_tests (and the simulator it starts) in the build for
# this machine at BUILD_DIR; configures that build as Release first when it
# does not exist yet.
if(NOT EXISTS "${BUILD_DIR}/CMakeCache.txt")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${BUILD_DIR}" -G Ninja -DCMAKE_BUILD_TYPE=Release
                  RESULT_VARIABLE configured)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "configuring ${BUILD_DIR} failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD_DIR}" --target arm64_console_tests
                RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building arm64_console_tests in ${BUILD_DIR} failed")
endif()
