// The console cases that every build of TavroCtl must pass, whichever machine
// runs it: one table, run by the program of this machine, by the arm64 and
// 32-bit ARM programs under qemu and by the Windows program under wine. Each
// test program names its stage (how the lab is built, how the program
// starts); the cases and their checks are the same for all.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/scenario.h"

namespace tavro::test {

struct ConsoleCase {
  std::string Name;
  bool WithSocket = true;                  // one simulated socket with kMac in the lab
  std::vector<std::string> SocketOptions;  // for the simulator, after --mac kMac
  std::vector<std::string> Arguments;      // for TavroCtl
  Lines Expected;                          // "<ip>" stands for the socket's address
  // Discovery repeats every second until an answer has been handled, and
  // every answer is handled: a busy machine can see two. Each answer
  // subscribes once and writes the line at this index of Expected, so the
  // line is expected once per subscription the socket received.
  int LinePerSubscription = -1;
  std::string WireCode;                    // a datagram the socket must have received first...
  std::string WireHex;                     // ...with these bytes, from the lab's host address
};

void PrintTo(const ConsoleCase& c, std::ostream* out);
std::string CaseName(const ::testing::TestParamInfo<ConsoleCase>& info);

// The cases, for a program whose help names it `help_name` ("TavroCtl" or
// "TavroCtl.exe").
std::vector<ConsoleCase> ConsoleCases(const std::string& help_name);

// Checks a case on the stage `Stage` (Scenario or one derived from it, which
// sets the program it starts); `run_limit` allows for an emulator's start.
template <class Stage>
class ConsoleTable : public Stage, public ::testing::WithParamInterface<ConsoleCase> {
 protected:
  void RunCase(milliseconds run_limit) {
    const ConsoleCase& c = this->GetParam();
    if (!this->HasLab()) this->BuildLab(1);
    if (c.WithSocket) {
      std::vector<std::string> options = {"--mac", kMac};
      options.insert(options.end(), c.SocketOptions.begin(), c.SocketOptions.end());
      this->StartSocket(0, options);
    }
    const RunResult run = this->RunTavroCtl(c.Arguments, run_limit);
    ASSERT_TRUE(run.Ended) << "the program did not end; it printed " << ::testing::PrintToString(run.Output);
    EXPECT_EQ(run.ExitCode, 0);
    Lines expected = WithAddress(c.Expected, this->Lab().SocketAddress(0));
    if (c.LinePerSubscription >= 0) {
      const std::size_t subscriptions = this->SocketLog(0, "cl").size();
      ASSERT_GE(subscriptions, 1u) << "the socket got no subscription";
      const auto line = expected.begin() + c.LinePerSubscription;
      expected.insert(line, subscriptions - 1, *line);
    }
    EXPECT_EQ(run.Output, expected);
    if (c.WireCode.empty()) return;
    const std::vector<LoggedDatagram> sent = this->SocketLog(0, c.WireCode);
    ASSERT_FALSE(sent.empty()) << "no \"" << c.WireCode << "\" datagram reached the socket";
    EXPECT_EQ(sent.front().Hex(), c.WireHex);
    EXPECT_EQ(sent.front().SourceAddress, this->Lab().HostAddress());
  }

 private:
  static Lines WithAddress(Lines lines, const std::string& address) {
    for (std::string& line : lines) {
      if (const std::size_t at = line.find("<ip>"); at != std::string::npos) line.replace(at, 4, address);
    }
    return lines;
  }
};

}  // namespace tavro::test
