// The arm64 program end to end: this test runs on the build machine, builds a
// private lab with simulated sockets (programs of the build machine), and
// starts the arm64 TavroCtl through the emulator inside the lab's host
// namespace. The command that runs the arm64 program comes after "--":
//
//   arm64_console_tests -- qemu-aarch64 -L /usr/aarch64-linux-gnu build-arm64/TavroCtl
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/help_text.h"
#include "tests/support/process.h"
#include "tests/support/simulator.h"
#include "tests/support/test_lab.h"

namespace tavro::testing {
namespace {

using Lines = std::vector<std::string>;
using std::chrono::seconds;

// The emulator and the arm64 program, from the command line.
std::vector<std::string> ProgramCommand;

const std::string kMac = "A1-B2-C3-D4-E5-F6";
const std::string kMacWithColons = "A1:B2:C3:D4:E5:F6";

struct ProgramRun {
  Lines Output;
  bool Ended = false;
  int ExitCode = -1;
};

class Arm64Console : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(ProgramCommand.empty()) << "no program command after --"; }

  // Runs the arm64 program with `arguments` in the lab's host namespace until
  // it ends. The emulator starts slower than the program itself, hence the
  // generous limit.
  ProgramRun RunProgram(TestLab& lab, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = ProgramCommand;
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::unique_ptr<Process> program = lab.Spawn(lab.HostNamespace(), argv, true);
    ProgramRun run;
    run.Output = program->ReadAllLines(seconds(40));
    run.Ended = program->WaitExit(seconds(5), &run.ExitCode);
    return run;
  }
};

struct ConsoleCase {
  std::string Name;
  std::vector<std::string> SocketOptions;  // for the simulator, after --mac
  std::vector<std::string> Arguments;      // for TavroCtl
  // The expected lines; "<ip>" stands for the socket's address.
  Lines Expected;
};

void PrintTo(const ConsoleCase& c, std::ostream* out) { *out << c.Name; }

class Arm64ConsoleModes : public Arm64Console, public ::testing::WithParamInterface<ConsoleCase> {};

Lines WithAddress(const Lines& lines, const std::string& address) {
  Lines result;
  for (std::string line : lines) {
    if (const std::size_t at = line.find("<ip>"); at != std::string::npos) line.replace(at, 4, address);
    result.push_back(line);
  }
  return result;
}

TEST_P(Arm64ConsoleModes, WriteTheExpectedLinesAndEnd) {
  TestLab lab(1);
  std::vector<std::string> socket_options = {"--mac", kMac};
  socket_options.insert(socket_options.end(), GetParam().SocketOptions.begin(), GetParam().SocketOptions.end());
  Simulator socket(lab, 0, socket_options);

  const ProgramRun run = RunProgram(lab, GetParam().Arguments);
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, WithAddress(GetParam().Expected, socket.Address()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Arm64ConsoleModes,
    ::testing::Values(
        ConsoleCase{"ScanOfASocketThatIsOff", {"--state", "0"}, {"-s"},
                    {"Scanning...", "Scanned WiFi Socket: <ip>, " + kMac + ", off"}},
        ConsoleCase{"QuietScanOfASocketThatIsOn", {"--state", "1"}, {"-q", "--scan"},
                    {"Scanned WiFi Socket: <ip>, " + kMac + ", on"}},
        ConsoleCase{"TurnOn", {"--state", "0"}, {"-o", kMac},
                    {"Discovering...", "Found WiFi Socket: <ip>", "Turned On"}},
        ConsoleCase{"TurnOffWithColons", {"--state", "1"}, {"-f", kMacWithColons, "-t", "30"},
                    {"Discovering...", "Found WiFi Socket: <ip>", "Turned Off"}}),
    [](const ::testing::TestParamInfo<ConsoleCase>& info) { return info.param.Name; });

TEST_F(Arm64Console, ScanDatagramHasTheWireBytes) {
  TestLab lab(1);
  Simulator socket(lab, 0, {"--mac", kMac});
  const ProgramRun run = RunProgram(lab, {"-q", "-s"});
  ASSERT_TRUE(run.Ended);
  const std::vector<LoggedDatagram> scans = socket.Received("qa");
  ASSERT_FALSE(scans.empty());
  EXPECT_EQ(scans.front().Hex(), "68 64 00 06 71 61");
}

TEST_F(Arm64Console, NoSocketGivesNotFoundAfterTheTimeout) {
  TestLab lab(1);
  const ProgramRun run = RunProgram(lab, {"-s", "-t", "2"});
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.Output, (Lines{"Scanning...", "not found!"}));
}

TEST_F(Arm64Console, HelpShowsTheVersionOfTheArm64Program) {
  TestLab lab(1);
  const ProgramRun run = RunProgram(lab, {"-h"});
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, HelpLines("TavroCtl", std::string("TavroCtl v") + TAVRO_PROJECT_VERSION));
}

}  // namespace
}  // namespace tavro::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      tavro::testing::ProgramCommand.assign(argv + i + 1, argv + argc);
      break;
    }
  }
  return RUN_ALL_TESTS();
}
