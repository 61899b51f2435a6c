#include "tests/support/simulator.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tavro::testing {
namespace {

std::atomic<int> LogNumber{0};

std::string NewLogPath() {
  const std::string name =
      "tavro-s20sim-" + std::to_string(getpid()) + "-" + std::to_string(LogNumber++) + ".log";
  return (std::filesystem::temp_directory_path() / name).string();
}

// "<unix-ms> <ip>:<port> <hex bytes...>"
LoggedDatagram ParseLine(const std::string& line) {
  LoggedDatagram datagram;
  std::istringstream fields(line);
  std::string source;
  fields >> datagram.UnixMs >> source;
  const auto colon = source.rfind(':');
  datagram.SourceAddress = source.substr(0, colon);
  datagram.SourcePort = std::stoi(source.substr(colon + 1));
  std::string byte;
  while (fields >> byte) {
    datagram.Hex += (datagram.Hex.empty() ? "" : " ") + byte;
    ++datagram.Size;
  }
  return datagram;
}

}  // namespace

std::string LoggedDatagram::Code() const {
  if (Size < 6) return {};
  std::string code;
  for (const std::size_t offset : {12u, 15u}) code += static_cast<char>(std::stoi(Hex.substr(offset, 2), nullptr, 16));
  return code;
}

Simulator::Simulator(TestLab& lab, int index, const std::vector<std::string>& arguments)
    : LogPath(NewLogPath()), SocketAddress(lab.SocketAddress(index)) {
  std::vector<std::string> argv = {kSimulatorPath, "--quiet", "--log", LogPath};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Program = lab.Spawn(lab.SocketNamespace(index), argv);
  const auto line = Program->ReadLine(std::chrono::seconds(10));
  if (line != "s20sim ready") throw std::runtime_error("s20sim did not get ready: " + line.value_or("no output"));
}

Simulator::~Simulator() {
  Program.reset();
  std::error_code ignored;
  std::filesystem::remove(LogPath, ignored);
}

std::vector<LoggedDatagram> Simulator::Received() const {
  std::vector<LoggedDatagram> datagrams;
  std::ifstream log(LogPath);
  std::string line;
  while (std::getline(log, line)) {
    if (!line.empty()) datagrams.push_back(ParseLine(line));
  }
  return datagrams;
}

std::vector<LoggedDatagram> Simulator::Received(const std::string& code) const {
  std::vector<LoggedDatagram> matching;
  for (LoggedDatagram& datagram : Received()) {
    if (datagram.Code() == code) matching.push_back(std::move(datagram));
  }
  return matching;
}

std::vector<LoggedDatagram> Simulator::WaitForReceived(const std::string& code, std::size_t count,
                                                       std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<LoggedDatagram> matching = Received(code);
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

}  // namespace tavro::testing
