/*
 * Builds a lab, runs simulators and programs in it, and collects what they print and log. BuildLab
 * must come first, because StartSocket and StartTavroCtl dereference the lab it makes. A
 * simulator's log and SocketLog meet through LogPath, so the same index has to be used for both.
 */
#include "tests/e2e/scenario.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tavro::test {

void Scenario::BuildLab(int sockets, int routed_sockets) {
  LabPtr = std::make_unique<TestLab>(sockets, routed_sockets);
  // The process id keeps test processes running at the same time out of each other's directories.
  WorkDir = std::filesystem::temp_directory_path() /
            ("tavro-e2e-" + std::to_string(getpid()) + "-" + LabPtr->HostNamespace());
  std::filesystem::create_directories(WorkDir);
}

std::string Scenario::LogPath(int index) const { return (WorkDir / ("socket" + std::to_string(index) + ".log")).string(); }

void Scenario::StartSocket(int index, const std::vector<std::string>& options) {
  try {
    Sockets.push_back(std::make_unique<Simulator>(*LabPtr, index, options, LogPath(index)));
  } catch (const std::runtime_error& error) {
    ADD_FAILURE() << "simulator " << index << ": " << error.what();
  }
}

std::unique_ptr<Process> Scenario::StartTavroCtl(const std::vector<std::string>& arguments, bool output_full) {
  std::vector<std::string> argv = ProgramCommand;
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return LabPtr->Spawn(LabPtr->HostNamespace(), argv, true, output_full);
}

RunResult Scenario::RunTavroCtl(const std::vector<std::string>& arguments, milliseconds timeout) {
  return RunToEnd([&] { return StartTavroCtl(arguments); }, timeout, ProgramExitWait);
}

RunResult Scenario::RunToEnd(const std::function<std::unique_ptr<Process>()>& start, milliseconds timeout,
                             milliseconds exit_wait) {
  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<Process> program = start();
  RunResult result;
  result.Output = program->ReadAllLines(timeout);
  // The exit wait starts only after reading has ended, so with the defaults a run can take about
  // 20 s + 2 s.
  result.Ended = program->WaitExit(exit_wait, &result.ExitCode);
  result.Duration = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
  return result;
}

std::vector<LoggedDatagram> Scenario::SocketLog(int index) const { return ReadDatagramLog(LogPath(index)); }

std::vector<LoggedDatagram> Scenario::SocketLog(int index, const std::string& code) const {
  return WithCode(SocketLog(index), code);
}

void Scenario::TearDown() {
  // The simulators were built on a reference to the lab, so they are destroyed before it.
  Sockets.clear();
  LabPtr.reset();
  if (!WorkDir.empty()) {
    // With an error code passed, a failed removal is ignored instead of thrown.
    std::error_code ignored;
    std::filesystem::remove_all(WorkDir, ignored);
  }
}

}  // namespace tavro::test
