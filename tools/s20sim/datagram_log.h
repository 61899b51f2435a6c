// The simulator's log of received datagrams, one line each, flushed at once
// so that a test can read it while the simulator runs:
//   <unix-ms> <source-ip>:<source-port> <bytes as upper-case hex, space separated>
#pragma once

#include <cstdint>
#include <fstream>
#include <span>
#include <string>

namespace tavro::sim {

class DatagramLog {
 public:
  // Appends to `path`; an empty path logs nothing. Throws std::runtime_error
  // when the file cannot be opened.
  explicit DatagramLog(const std::string& path);

  void Write(std::span<const std::uint8_t> bytes, const std::string& source_address, std::uint16_t source_port);

 private:
  std::ofstream File;  // used only by the receiving thread
};

// One log line without its line end.
std::string FormatLogLine(std::int64_t unix_ms, std::span<const std::uint8_t> bytes,
                          const std::string& source_address, std::uint16_t source_port);

}  // namespace tavro::sim
