// --exit-status: the exit code tells how the run ended (0 done, 1 not found
// or no response, 2 an invalid command line, MAC text or address, 3 could
// not start); the same runs without it end with 0, as every run did before.
#include "tests/e2e/scenario.h"
#include "tests/e2e/server_watch.h"

namespace tavro::test {
namespace {

constexpr const char* kExitMac = "7A-76-19-0B-94-28";

// What the lab holds besides the program under test.
enum class Stage {
  kNothing,        // no socket
  kSocket,         // a socket that answers everything
  kSilentSocket,   // a socket that never confirms a switch
  kDevicePortHeld,  // something in the host holds UDP port 10000
  kHttpPortHeld,   // another TavroCtl in the host serves HTTP on port 8080
};

struct ExitCase {
  std::string Name;
  Stage Lab;
  std::vector<std::string> Arguments;
  int Code;  // with --exit-status
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.Name; }

class ExitStatus : public Scenario, public ::testing::WithParamInterface<ExitCase> {
 protected:
  void SetUp() override {
    BuildLab(1);
    switch (GetParam().Lab) {
      case Stage::kNothing:
        break;
      case Stage::kSocket:
        StartSocket(0);
        break;
      case Stage::kSilentSocket:
        StartSocket(0, {"--no-dc"});
        break;
      case Stage::kDevicePortHeld:
        Holder = Lab().Spawn(Lab().HostNamespace(), {kSimulatorPath, "--quiet"}, true);
        ASSERT_EQ(Holder->ReadLine(seconds(10)), "s20sim ready");
        break;
      case Stage::kHttpPortHeld:
        Holder = StartTavroCtl({"-q", "-l", "8080", "-p", "10001"});
        ASSERT_TRUE(WaitUntilServing(Lab(), 8080));
        break;
    }
  }

  std::unique_ptr<Process> Holder;
};

TEST_P(ExitStatus, TellsTheOutcomeOnlyWhenAskedTo) {
  std::vector<std::string> asked = GetParam().Arguments;
  asked.push_back("--exit-status");
  const RunResult with = RunTavroCtl(asked);
  ASSERT_TRUE(with.Ended);
  EXPECT_EQ(with.ExitCode, GetParam().Code) << testing::PrintToString(with.Output);
  const RunResult without = RunTavroCtl(GetParam().Arguments);
  ASSERT_TRUE(without.Ended);
  EXPECT_EQ(without.ExitCode, 0) << testing::PrintToString(without.Output);
  // The option changes nothing else: the same lines either way.
  EXPECT_EQ(with.Output.size(), without.Output.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatus,
    ::testing::Values(
        ExitCase{"Scanned", Stage::kSocket, {"-q", "-s"}, 0},
        ExitCase{"Listed", Stage::kSocket, {"-q", "-s", "--all"}, 0},
        ExitCase{"StateRead", Stage::kSocket, {"-q", std::string("--state=") + kExitMac}, 0},
        ExitCase{"Switched", Stage::kSocket, {"-q", "-o", kExitMac}, 0},
        ExitCase{"Help", Stage::kNothing, {"-h"}, 0}, ExitCase{"Version", Stage::kNothing, {"--version"}, 0},
        ExitCase{"ScanNotFound", Stage::kNothing, {"-q", "-s", "-t", "0"}, 1},
        ExitCase{"ListEmpty", Stage::kNothing, {"-q", "-s", "--all", "-t", "0"}, 1},
        ExitCase{"StateNotFound", Stage::kSocket, {"-q", "--state=01-02-03-04-05-06", "-t", "0"}, 1},
        ExitCase{"SwitchNotFound", Stage::kNothing, {"-q", "-o", kExitMac, "-t", "0"}, 1},
        ExitCase{"NoResponse", Stage::kSilentSocket, {"-q", "-f", kExitMac, "-t", "1"}, 1},
        ExitCase{"InvalidOption", Stage::kNothing, {"-s", "-x"}, 2},
        ExitCase{"InvalidMacLength", Stage::kNothing, {"-o", "7A-76"}, 2},
        ExitCase{"InvalidStateMac", Stage::kNothing, {"--state=7A"}, 2},
        ExitCase{"MacThatDoesNotConvert", Stage::kNothing, {"-f", "GG-76-19-0B-94-28"}, 2},
        ExitCase{"InvalidHost", Stage::kNothing, {"-s", "--host=10.0.0"}, 2},
        ExitCase{"DevicePortInUse", Stage::kDevicePortHeld, {"-q", "-s"}, 3},
        ExitCase{"HttpPortInUse", Stage::kHttpPortHeld, {"-q", "-l", "8080"}, 3}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace tavro::test
