/*
 * Runs s20sim as a child process in one socket's namespace and reads back the log file it writes.
 * The constructor blocks on the child's first output line, so an object that exists has a
 * simulator that reported ready. The queries go back to the log by its path on each call and keep
 * nothing, so a later call can return more.
 */
#include "tests/support/simulator.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tavro::test {
namespace {

std::atomic<int> LogNumber{0};

// The process id keeps test processes that run side by side apart, the counter the simulators
// within one of them.
std::string NewLogPath() {
  const std::string name =
      "tavro-s20sim-" + std::to_string(getpid()) + "-" + std::to_string(LogNumber++) + ".log";
  return (std::filesystem::temp_directory_path() / name).string();
}

}  // namespace

Simulator::Simulator(TestLab& lab, int index, const std::vector<std::string>& arguments)
    : Simulator(lab, index, arguments, NewLogPath()) {
  // Set here because the constructor delegated to has just made it false.
  OwnsLog = true;
}

Simulator::Simulator(TestLab& lab, int index, const std::vector<std::string>& arguments, const std::string& log_path)
    : LogPath(log_path), OwnsLog(false), SocketAddress(lab.SocketAddress(index)) {
  std::vector<std::string> argv = {kSimulatorPath, "--quiet", "--log", LogPath};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Program = lab.Spawn(lab.SocketNamespace(index), argv);
  const auto line = Program->ReadLine(std::chrono::seconds(10));
  // An empty optional, from a time-out or an early end of the output, compares unequal too and is
  // reported as "no output".
  if (line != "s20sim ready") throw std::runtime_error("s20sim did not get ready: " + line.value_or("no output"));
}

Simulator::~Simulator() {
  // The child must be dead before its log is removed, or it could still be writing to it.
  Program.reset();
  if (!OwnsLog) return;
  std::error_code ignored;
  std::filesystem::remove(LogPath, ignored);
}

std::vector<LoggedDatagram> Simulator::Received() const { return ReadDatagramLog(LogPath); }

std::vector<LoggedDatagram> Simulator::Received(const std::string& code) const {
  return WithCode(Received(), code);
}

std::vector<LoggedDatagram> Simulator::WaitForReceived(const std::string& code, std::size_t count,
                                                       std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<LoggedDatagram> matching = Received(code);
  // The log has been read once before this test, so even a zero timeout returns what is there.
  while (matching.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the log is a file: poll it
    matching = Received(code);
  }
  return matching;
}

std::int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace tavro::test
