/*
 * Opens an append-only text file once and turns each datagram into a line that is written and
 * flushed in the same call; without a path the file stays closed and writes return at once.
 */
#include "tools/s20sim/datagram_log.h"

#include <chrono>
#include <stdexcept>

namespace tavro::sim {

DatagramLog::DatagramLog(const std::string& path) {
  if (path.empty()) return;
  File.open(path, std::ios::app);
  if (!File) throw std::runtime_error("cannot open log file \"" + path + "\"");
}

void DatagramLog::Write(std::span<const std::uint8_t> bytes, const std::string& source_address,
                        std::uint16_t source_port) {
  // Closed only when the constructor got an empty path, since a failed open throws there.
  if (!File.is_open()) return;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  File << FormatLogLine(now.count(), bytes, source_address, source_port) << '\n';
  File.flush();
}

std::string FormatLogLine(std::int64_t unix_ms, std::span<const std::uint8_t> bytes,
                          const std::string& source_address, std::uint16_t source_port) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string line = std::to_string(unix_ms) + " " + source_address + ":" + std::to_string(source_port);
  // Each byte adds a space and two digits: 0x6F becomes " 6F".
  line.reserve(line.size() + bytes.size() * 3);
  for (const std::uint8_t byte : bytes) {
    line += ' ';
    line += kDigits[byte >> 4];
    line += kDigits[byte & 0x0F];
  }
  return line;
}

}  // namespace tavro::sim
