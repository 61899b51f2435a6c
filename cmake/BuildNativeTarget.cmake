# cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DTARGET=... -P BuildNativeTarget.cmake
# Builds TARGET in the Release build for this machine at BUILD_DIR. A cross
# build's tests use it for the test drivers that run natively and start the
# cross-built program. The build is configured every time, with tests and
# simulator, as a build made only for running the program leaves them out.
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${BUILD_DIR}" -G Ninja -DCMAKE_BUILD_TYPE=Release
                        -DTAVRO_BUILD_TESTS=ON -DTAVRO_BUILD_TOOLS=ON
                OUTPUT_QUIET RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring ${BUILD_DIR} failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD_DIR}" --target "${TARGET}" RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building ${TARGET} in ${BUILD_DIR} failed")
endif()
