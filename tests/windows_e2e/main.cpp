// windows_e2e_tests [GoogleTest options] -- RUNNER STATE_DIR PROGRAM.exe
//
//   windows_e2e_tests -- cmake/wine-run.sh build-windows/wine build-windows/TavroCtl.exe
#include <gtest/gtest.h>

#include <iostream>

#include "tests/windows_e2e/wine_scenario.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!tavro::test::TestedProgram().ReadFrom(argc, argv)) {
    std::cerr << "usage: " << argv[0] << " [GoogleTest options] -- RUNNER STATE_DIR PROGRAM.exe\n";
    return 2;
  }
  return RUN_ALL_TESTS();
}
