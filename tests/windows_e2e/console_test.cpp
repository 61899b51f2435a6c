// The console modes of TavroCtl.exe under wine, inside a private lab, against
// a simulated socket.
#include "app/help_text.h"
#include "tests/windows_e2e/wine_scenario.h"

namespace tavro::testing {
namespace {

// The file name that Windows reports, extension included, and the title
// built from it and the version resource.
const Lines kHelp = HelpLines("TavroCtl.exe", "TavroCtl v1.0.0.0");

class WindowsConsole : public WineScenario {};

TEST_F(WindowsConsole, HelpNamesTheExeAndItsVersion) {
  const RunResult run = RunExe({"-h"});
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, kHelp);
}

TEST_F(WindowsConsole, ScanPrintsTheSocketFromTheLab) {
  StartSocket(0, {"--state", "0"});
  const RunResult run = RunExe({"-s"});
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, (Lines{"Scanning...", "Scanned WiFi Socket: " + Lab().SocketAddress(0) + ", " + kMac + ", off"}));
  // The datagram came from wine's server inside the lab's host namespace.
  const auto scans = SocketLog(0, "qa");
  ASSERT_FALSE(scans.empty());
  EXPECT_EQ(scans.front().Bytes, HexBytes("68 64 00 06 71 61"));
  EXPECT_EQ(scans.front().SourceAddress, Lab().HostAddress());
}

TEST_F(WindowsConsole, SwitchTurnsTheSocketOn) {
  StartSocket(0, {"--state", "0"});
  const RunResult run = RunExe({"-o", kMac});
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, (Lines{"Discovering...", "Found WiFi Socket: " + Lab().SocketAddress(0), "Turned On"}));
  const auto controls = SocketLog(0, "dc");
  ASSERT_FALSE(controls.empty());
  EXPECT_EQ(controls.front().Bytes, HexBytes("68 64 00 17 64 63 7A 76 19 0B 94 28 20 20 20 20 20 20 00 00 00 00 01"));
}

}  // namespace
}  // namespace tavro::testing
