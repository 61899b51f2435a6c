# cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DTARGET=... -P BuildNativeTarget.cmake
# Builds TARGET in the build for this machine at BUILD_DIR, configuring that
# build as Release first when it does not exist yet. A cross build's tests use
# it for the test drivers that run natively and start the cross-built program.
if(NOT EXISTS "${BUILD_DIR}/CMakeCache.txt")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${BUILD_DIR}" -G Ninja -DCMAKE_BUILD_TYPE=Release
                  RESULT_VARIABLE configured)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "configuring ${BUILD_DIR} failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD_DIR}" --target "${TARGET}" RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building ${TARGET} in ${BUILD_DIR} failed")
endif()
