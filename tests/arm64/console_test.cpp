// The ARM programs (arm64, 32-bit ARM) end to end: this test program runs on the
// build machine, builds a private lab with simulated sockets (programs of the
// build machine), and starts the ARM TavroCtl through its emulator inside the
// lab's host namespace. The command that runs the ARM program comes after "--":
//
//   arm64_console_tests -- qemu-aarch64 -L /usr/aarch64-linux-gnu build-arm64/TavroCtl
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/console_table.h"

namespace tavro::test {
namespace {

// The emulator and the ARM program, from the command line.
std::vector<std::string> EmulatedProgram;

class EmulatedConsole : public ConsoleTable<Scenario> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(EmulatedProgram.empty()) << "no program command after --";
    UseProgram(EmulatedProgram, seconds(5));
  }
};

// The emulator starts slower than the program itself, hence the generous limit.
TEST_P(EmulatedConsole, PrintsTheLinesAndSendsTheBytes) { RunCase(seconds(40)); }

INSTANTIATE_TEST_SUITE_P(Table, EmulatedConsole, ::testing::ValuesIn(ConsoleCases("TavroCtl")), CaseName);

}  // namespace
}  // namespace tavro::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      tavro::test::EmulatedProgram.assign(argv + i + 1, argv + argc);
      break;
    }
  }
  return RUN_ALL_TESTS();
}
