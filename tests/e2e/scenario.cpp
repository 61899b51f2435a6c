#include "tests/e2e/scenario.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tavro::testing {

std::string LoggedDatagram::Code() const {
  if (Bytes.size() < 6) return "";
  return std::string{static_cast<char>(Bytes[4]), static_cast<char>(Bytes[5])};
}

std::vector<std::uint8_t> HexBytes(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::istringstream in(text);
  unsigned value;
  while (in >> std::hex >> value) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

void Scenario::BuildLab(int sockets) {
  LabPtr = std::make_unique<TestLab>(sockets);
  WorkDir = std::filesystem::temp_directory_path() /
            ("tavro-e2e-" + std::to_string(getpid()) + "-" + LabPtr->HostNamespace());
  std::filesystem::create_directories(WorkDir);
}

std::string Scenario::LogPath(int index) const { return (WorkDir / ("socket" + std::to_string(index) + ".log")).string(); }

Process& Scenario::StartSocket(int index, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {kSimulatorPath, "--log", LogPath(index), "--quiet"};
  argv.insert(argv.end(), options.begin(), options.end());
  Sockets.push_back(LabPtr->Spawn(LabPtr->SocketNamespace(index), argv, true));
  const std::optional<std::string> ready = Sockets.back()->ReadLine(seconds(10));
  if (!ready || *ready != "s20sim ready") {
    ADD_FAILURE() << "simulator " << index << " did not start: " << ready.value_or("(no output)");
  }
  return *Sockets.back();
}

std::unique_ptr<Process> Scenario::StartTavroCtl(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {kTavroCtlPath};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return LabPtr->Spawn(LabPtr->HostNamespace(), argv, true);
}

RunResult Scenario::RunTavroCtl(const std::vector<std::string>& arguments, milliseconds timeout) {
  return RunToEnd([&] { return StartTavroCtl(arguments); }, timeout, seconds(2));
}

RunResult Scenario::RunToEnd(const std::function<std::unique_ptr<Process>()>& start, milliseconds timeout,
                             milliseconds exit_wait) {
  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<Process> program = start();
  RunResult result;
  result.Output = program->ReadAllLines(timeout);
  result.Ended = program->WaitExit(exit_wait, &result.ExitCode);
  result.Duration = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
  return result;
}

std::vector<LoggedDatagram> Scenario::SocketLog(int index) const {
  std::vector<LoggedDatagram> datagrams;
  std::ifstream file(LogPath(index));
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    LoggedDatagram datagram;
    fields >> datagram.UnixMs >> datagram.Source;
    std::string rest;
    std::getline(fields, rest);
    datagram.Bytes = HexBytes(rest);
    datagrams.push_back(std::move(datagram));
  }
  return datagrams;
}

std::vector<LoggedDatagram> Scenario::SocketLog(int index, const std::string& code) const {
  std::vector<LoggedDatagram> matching;
  for (LoggedDatagram& datagram : SocketLog(index)) {
    if (datagram.Code() == code) matching.push_back(std::move(datagram));
  }
  return matching;
}

void Scenario::TearDown() {
  Sockets.clear();
  LabPtr.reset();
  if (!WorkDir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(WorkDir, ignored);
  }
}

}  // namespace tavro::testing
