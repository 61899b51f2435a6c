// The stage of an end-to-end test: a private lab, simulated sockets in it,
// and the real TavroCtl started in the lab's host namespace.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/datagram_log.h"
#include "tests/support/simulator.h"
#include "tests/support/test_lab.h"

namespace tavro::test {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Lines = std::vector<std::string>;

// What a finished run of the program printed.
struct RunResult {
  Lines Output;
  int ExitCode = -1;
  bool Ended = false;
  milliseconds Duration{0};
};

class Scenario : public ::testing::Test {
 protected:
  // Builds a lab with `sockets` socket namespaces, and `routed_sockets` more
  // behind a router (TestLab), numbered after the others.
  void BuildLab(int sockets, int routed_sockets = 0);
  bool HasLab() const { return LabPtr != nullptr; }
  // The command that starts the program under test, before its arguments:
  // this machine's TavroCtl unless a stage names another (an emulator and a
  // program built for another machine).
  // It may take up to `exit_wait` to exit after its last line.
  void UseProgram(std::vector<std::string> command, milliseconds exit_wait) {
    ProgramCommand = std::move(command);
    ProgramExitWait = exit_wait;
  }
  // Starts the simulator in socket namespace `index` with `options`; waits
  // until it is ready (a test failure when it does not get ready). Its
  // datagrams are logged for SocketLog(index).
  void StartSocket(int index, const std::vector<std::string>& options = {});
  // Runs the program under test in the host namespace until it ends or
  // `timeout` passes.
  RunResult RunTavroCtl(const std::vector<std::string>& arguments, milliseconds timeout = seconds(20));
  // Starts the program under test in the host namespace and leaves it running.
  // With `output_full` its standard output takes nothing until it is read.
  std::unique_ptr<Process> StartTavroCtl(const std::vector<std::string>& arguments, bool output_full = false);
  // The datagrams socket `index` has received so far.
  std::vector<LoggedDatagram> SocketLog(int index) const;
  // Only the datagrams with the code letters `code`.
  std::vector<LoggedDatagram> SocketLog(int index, const std::string& code) const;

  TestLab& Lab() { return *LabPtr; }
  void TearDown() override;

  // Starts a program with `start`, reads its lines until it ends or `timeout`
  // passes, then gives it `exit_wait` to exit.
  static RunResult RunToEnd(const std::function<std::unique_ptr<Process>()>& start, milliseconds timeout,
                            milliseconds exit_wait);

 private:
  std::string LogPath(int index) const;

  std::vector<std::string> ProgramCommand = {kTavroCtlPath};
  milliseconds ProgramExitWait = seconds(2);
  std::unique_ptr<TestLab> LabPtr;
  std::filesystem::path WorkDir;
  std::vector<std::unique_ptr<Simulator>> Sockets;
};

inline const char* kMac = "7A-76-19-0B-94-28";

}  // namespace tavro::test
