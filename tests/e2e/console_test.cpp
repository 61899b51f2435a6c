// The console modes of the real program, inside a private lab, against
// simulated sockets.

#include "app/help_text.h"
#include "tests/e2e/console_table.h"
#include "tests/e2e/scenario.h"
#include "tests/support/text_pattern.h"

namespace tavro::test {
namespace {

const Lines kHelp = HelpLines("TavroCtl", "TavroCtl v1.0.0.0");

struct CommandLineCase {
  std::vector<std::string> arguments;
  Lines output;
};

class CommandLineOutcomes : public Scenario, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineOutcomes, EndAtOnceWithTheExpectedLinesAndExitCodeZero) {
  BuildLab(1);
  const RunResult run = RunTavroCtl(GetParam().arguments, seconds(5));
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineOutcomes,
    ::testing::Values(
        CommandLineCase{{}, kHelp}, CommandLineCase{{"-h", "-s"}, kHelp},
        CommandLineCase{{"-s", "-t", "30", "--help"}, kHelp}, CommandLineCase{{"-h", "-x"}, {"Invalid option"}},
        CommandLineCase{{"-S"}, {"Invalid option"}}, CommandLineCase{{"--SCAN"}, {"Invalid option"}},
        CommandLineCase{{"-"}, {"Invalid option"}}, CommandLineCase{{"--"}, {"Invalid option"}},
        CommandLineCase{{"-o7A-76-19-0B-94-28"}, {"Invalid option"}},
        CommandLineCase{{"--on", "7A-76-19-0B-94-28"}, {"Invalid option"}},
        CommandLineCase{{"--scan=yes"}, {"Invalid option"}}, CommandLineCase{{"--help=1"}, {"Invalid option"}},
        CommandLineCase{{"-s", "-o"}, {"Invalid option"}}, CommandLineCase{{"-o", "-s"}, {"Invalid option"}},
        CommandLineCase{{"--on="}, {"Invalid MacAddress!"}},
        CommandLineCase{{"-o", "7A-76-19-0B-94-2"}, {"Invalid MacAddress!"}},
        CommandLineCase{{"-q", "-f", "7A-76-19-0B-94-288"}, {"Invalid MacAddress!"}}));

class IdleCommandLines : public Scenario, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(IdleCommandLines, KeepRunningSilently) {
  BuildLab(1);
  StartSocket(0);
  std::unique_ptr<Process> program = StartTavroCtl(GetParam());
  EXPECT_EQ(program->ReadLine(milliseconds(1500)), std::nullopt);
  EXPECT_TRUE(program->Running());
  EXPECT_TRUE(SocketLog(0).empty()) << "an idle program sent datagrams";
}

INSTANTIATE_TEST_SUITE_P(Table, IdleCommandLines,
                         ::testing::Values(std::vector<std::string>{"-q"}, std::vector<std::string>{"-sq"},
                                           std::vector<std::string>{"-t", "30"},
                                           std::vector<std::string>{"-l", "0", "-a", "user:pw"},
                                           std::vector<std::string>{"word"}));

// --- scan ------------------------------------------------------------------

// The table that the ARM and Windows programs pass too: help, scans and
// switches, with the bytes each sends.
using NativeConsole = ConsoleTable<Scenario>;

TEST_P(NativeConsole, PrintsTheLinesAndSendsTheBytes) { RunCase(seconds(20)); }

INSTANTIATE_TEST_SUITE_P(Table, NativeConsole, ::testing::ValuesIn(ConsoleCases("TavroCtl")), CaseName);

class ConsoleScan : public Scenario {};

struct StateWordCase {
  std::string reported;  // the state byte the socket reports
  std::string word;
};

void PrintTo(const StateWordCase& state_case, std::ostream* out) { *out << state_case.reported; }

class ConsoleStateWord : public Scenario, public ::testing::WithParamInterface<StateWordCase> {};

// One socket per case, so the line can only be that socket's.
TEST_P(ConsoleStateWord, IsOffOnlyForZero) {
  BuildLab(1);
  StartSocket(0, {"--fixed-state", GetParam().reported});
  const RunResult run = RunTavroCtl({"-q", "-s"});
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.Output, (Lines{"Scanned WiFi Socket: " + Lab().SocketAddress(0) + ", " + kMac + ", " + GetParam().word}));
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleStateWord,
                         ::testing::Values(StateWordCase{"0", "off"}, StateWordCase{"1", "on"},
                                           StateWordCase{"255", "on"}),
                         [](const ::testing::TestParamInfo<StateWordCase>& info) {
                           return "State" + info.param.reported;
                         });

TEST_F(ConsoleScan, TwoSocketsGiveExactlyOneLine) {
  BuildLab(2);
  StartSocket(0);
  StartSocket(1, {"--mac", "11-22-33-44-55-66"});
  const RunResult run = RunTavroCtl({"-s"});
  ASSERT_EQ(run.Output.size(), 2u);
  EXPECT_EQ(run.Output[0], "Scanning...");
  EXPECT_TRUE(run.Output[1].starts_with("Scanned WiFi Socket: ")) << run.Output[1];
}

// Strictly more whole seconds than the time-out must pass: about one with
// "-t 0", about two with "-t 1". The two runs are compared with each other,
// so that the machine's load counts alike on both sides; the exact steps are
// checked on a clock of the test's own (tests/app), and how close a run
// comes to its nominal time is measured by bench/timing_bench.
TEST_F(ConsoleScan, NoSocketGivesNotFoundAfterTheTimeout) {
  BuildLab(1);
  const RunResult zero = RunTavroCtl({"-s", "-t", "0"});
  const RunResult one = RunTavroCtl({"-s", "-t", "1"});
  ASSERT_TRUE(zero.Ended);
  ASSERT_TRUE(one.Ended);
  EXPECT_EQ(zero.Output, (Lines{"Scanning...", "not found!"}));
  EXPECT_EQ(one.Output, (Lines{"Scanning...", "not found!"}));
  EXPECT_GE(zero.Duration, milliseconds(900));
  EXPECT_GE(one.Duration, milliseconds(1900));
  EXPECT_LT(zero.Duration, one.Duration) << "-t 1 ended no later than -t 0";
}

TEST_F(ConsoleScan, QuietWithoutSocketPrintsOnlyNotFound) {
  BuildLab(1);
  const RunResult run = RunTavroCtl({"-q", "-s", "-t", "0"});
  EXPECT_EQ(run.Output, (Lines{"not found!"}));
}

TEST_F(ConsoleScan, UnreadableTimeoutKeepsTheDefault) {
  BuildLab(1);
  std::unique_ptr<Process> program = StartTavroCtl({"-s", "-t", "abc"});
  EXPECT_EQ(program->ReadLine(seconds(2)), "Scanning...");
  // With a time-out of 0 or 1 "not found!" would have come by now.
  EXPECT_EQ(program->ReadLine(milliseconds(3500)), std::nullopt);
  EXPECT_TRUE(program->Running());
}

TEST_F(ConsoleScan, PortOptionMovesTheDevicePort) {
  BuildLab(2);
  StartSocket(0, {"--port", "10001", "--mac", "01-02-03-04-05-06"});
  StartSocket(1);  // on the default port: must not be asked
  const RunResult run = RunTavroCtl({"-q", "-s", "-p", "10001", "-t", "2"});
  EXPECT_EQ(run.Output, (Lines{"Scanned WiFi Socket: " + Lab().SocketAddress(0) + ", 01-02-03-04-05-06, off"}));
  EXPECT_TRUE(SocketLog(1).empty());
}

// A port value outside the 32-bit signed range, in whatever base, gives the
// default port 10000: never a bit pattern such as -1.
TEST_F(ConsoleScan, PortOutOfRangeScansTheDefaultPort) {
  BuildLab(1);
  StartSocket(0);
  for (const std::string port : {"$FFFFFFFF", "x80000000", "&20000000000"}) {
    const RunResult run = RunTavroCtl({"-q", "-p", port, "-s", "-t", "2"});
    EXPECT_EQ(run.Output, (Lines{"Scanned WiFi Socket: " + Lab().SocketAddress(0) + ", " + kMac + ", off"})) << port;
  }
}

TEST_F(ConsoleScan, AnswersFromAnotherSourcePortAreIgnored) {
  BuildLab(1);
  StartSocket(0, {"--reply-port", "10002"});
  const RunResult run = RunTavroCtl({"-s", "-t", "1"});
  EXPECT_EQ(run.Output, (Lines{"Scanning...", "not found!"}));
}

TEST_F(ConsoleScan, DevicePortInUseGivesTheErrorReport) {
  BuildLab(1);
  // Something else in the host already holds the device port.
  std::unique_ptr<Process> holder =
      Lab().Spawn(Lab().HostNamespace(), {kSimulatorPath, "--quiet"}, true);
  ASSERT_EQ(holder->ReadLine(seconds(10)), "s20sim ready");
  const RunResult run = RunTavroCtl({"-s"});
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.ExitCode, 0);
  ASSERT_EQ(run.Output.size(), 2u);
  EXPECT_TRUE(test::MatchesWhole(run.Output[0], "Exception at [0-9A-F]+: [A-Za-z_]+:")) << run.Output[0];
  EXPECT_EQ(run.Output[1], "Could not bind socket. Address and port are already in use.");
}

// --- switch ----------------------------------------------------------------

class ConsoleSwitch : public Scenario {};

TEST_F(ConsoleSwitch, TurnOnFindsSubscribesAndSwitches) {
  BuildLab(1);
  StartSocket(0, {"--state", "0"});
  const RunResult run = RunTavroCtl({"-o", kMac});
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.ExitCode, 0);

  const auto discovers = SocketLog(0, "qg");
  const auto subscribes = SocketLog(0, "cl");
  const auto controls = SocketLog(0, "dc");
  ASSERT_FALSE(discovers.empty());
  ASSERT_FALSE(subscribes.empty());
  ASSERT_FALSE(controls.empty());
  // Discovery repeats every second until an answer has been handled, and
  // every answer is handled: a slow machine can see two of each. Each answer
  // subscribes once and writes one "Found" line.
  EXPECT_LE(subscribes.size(), discovers.size());
  Lines expected{"Discovering..."};
  expected.insert(expected.end(), subscribes.size(), "Found WiFi Socket: " + Lab().SocketAddress(0));
  expected.push_back("Turned On");
  EXPECT_EQ(run.Output, expected);

  EXPECT_EQ(discovers.front().Bytes, HexBytes("68 64 00 12 71 67 7A 76 19 0B 94 28 20 20 20 20 20 20"));
  EXPECT_EQ(subscribes.front().Bytes,
            HexBytes("68 64 00 1E 63 6C 7A 76 19 0B 94 28 20 20 20 20 20 20 28 94 0B 19 76 7A 20 20 20 20 20 20"));
  EXPECT_EQ(controls.front().Bytes, HexBytes("68 64 00 17 64 63 7A 76 19 0B 94 28 20 20 20 20 20 20 00 00 00 00 01"));
  // The control command waits a second after the subscription (the log's
  // times are taken on arrival, hence 900). The upper bound only catches a
  // control that is never sent by the discovery handler.
  const auto pause = controls.front().UnixMs - subscribes.front().UnixMs;
  EXPECT_GE(pause, 900);
  EXPECT_LE(pause, 10000);
}

struct SwitchCase {
  std::vector<std::string> arguments;
  std::vector<std::string> socket_options;
  std::string turned;
  std::uint8_t sent_state;
};

class SwitchForms : public Scenario, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchForms, TurnedLineFollowsTheCommand) {
  BuildLab(1);
  StartSocket(0, GetParam().socket_options);
  const RunResult run = RunTavroCtl(GetParam().arguments);
  ASSERT_EQ(run.Output.size(), 3u);
  EXPECT_EQ(run.Output[2], GetParam().turned);
  const auto controls = SocketLog(0, "dc");
  ASSERT_FALSE(controls.empty());
  EXPECT_EQ(controls.front().Bytes.back(), GetParam().sent_state);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SwitchForms,
    ::testing::Values(SwitchCase{{"-f", kMac}, {"--state", "1"}, "Turned Off", 0},
                      // The socket insists it is on; the line still follows the command.
                      SwitchCase{{"-f", kMac}, {"--fixed-state", "1"}, "Turned Off", 0},
                      SwitchCase{{"-o", "7a:76:19:0b:94:28"}, {}, "Turned On", 1},
                      SwitchCase{{"--on=7A:76:19:0B:94:28"}, {}, "Turned On", 1},
                      SwitchCase{{"--off=7a-76-19-0b-94-28"}, {}, "Turned Off", 0},
                      // On wins over off when both are given.
                      SwitchCase{{"-f", kMac, "-o", kMac}, {}, "Turned On", 1}));

TEST_F(ConsoleSwitch, QuietSwitchPrintsNothing) {
  BuildLab(1);
  StartSocket(0);
  const RunResult run = RunTavroCtl({"-q", "-o", kMac});
  ASSERT_TRUE(run.Ended);
  EXPECT_TRUE(run.Output.empty());
  EXPECT_FALSE(SocketLog(0, "dc").empty());
}

TEST_F(ConsoleSwitch, SilentSocketGivesNoResponseWhileControlIsRepeated) {
  BuildLab(1);
  StartSocket(0, {"--no-dc"});
  const RunResult run = RunTavroCtl({"-f", kMac, "-t", "3"});
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.Output, (Lines{"Discovering...", "Found WiFi Socket: " + Lab().SocketAddress(0), "no response!"}));
  const auto controls = SocketLog(0, "dc");
  ASSERT_GE(controls.size(), 3u);
  // The first control comes from the discovery handler; the main loop's steps
  // may repeat it at any moment after that, then once every 500 ms (the log's
  // times are taken on arrival, hence 300). The upper bounds only catch a
  // loop that stops re-sending; the pauses the program asks for are checked
  // on a clock of the test's own (tests/app), the real gaps are measured by
  // bench/timing_bench.
  EXPECT_LE(controls[1].UnixMs - controls[0].UnixMs, 5000);
  for (std::size_t i = 2; i < controls.size(); ++i) {
    const auto gap = controls[i].UnixMs - controls[i - 1].UnixMs;
    EXPECT_GE(gap, 300) << "re-send " << i;
    EXPECT_LE(gap, 5000) << "re-send " << i;
  }
}

TEST_F(ConsoleSwitch, UnknownSocketGivesNotFound) {
  BuildLab(1);
  StartSocket(0, {"--mac", "01-02-03-04-05-06"});
  const RunResult run = RunTavroCtl({"-o", kMac, "-t", "1"});
  EXPECT_EQ(run.Output, (Lines{"Discovering...", "not found!"}));
  EXPECT_GE(SocketLog(0, "qg").size(), 2u) << "discovery is repeated every second";
}

TEST_F(ConsoleSwitch, MacThatDoesNotConvertGivesTheErrorReport) {
  BuildLab(1);
  const RunResult run = RunTavroCtl({"-o", "GG-76-19-0B-94-28"});
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.ExitCode, 0);
  ASSERT_EQ(run.Output.size(), 2u);
  EXPECT_TRUE(test::MatchesWhole(run.Output[0], "Exception at [0-9A-F]+: ConversionError:")) << run.Output[0];
  EXPECT_EQ(run.Output[1], "\"$GG\" is an invalid integer.");
}

// --- output nobody reads --------------------------------------------------

class OutputReaderGone : public Scenario, public ::testing::WithParamInterface<std::vector<std::string>> {};

// The reader of the output leaves before the run's last line (a pipe into a
// program that has ended, such as "head -1"): that line is lost, and the run
// still ends by itself with exit code 0. Each run writes its last line a
// second or more after it starts: "Turned On" after the pause before the
// control, "not found!" after the time-out.
TEST_P(OutputReaderGone, RunStillEndsWithExitCodeZero) {
  BuildLab(1);
  StartSocket(0);
  std::unique_ptr<Process> program = StartTavroCtl(GetParam());
  program->CloseOutput();
  int exit_code = -1;
  ASSERT_TRUE(program->WaitExit(seconds(20), &exit_code)) << "the run did not end";
  EXPECT_EQ(exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, OutputReaderGone,
                         ::testing::Values(std::vector<std::string>{"-o", kMac},
                                           std::vector<std::string>{"-s", "-t", "0", "-p", "10001"}));

}  // namespace
}  // namespace tavro::test
