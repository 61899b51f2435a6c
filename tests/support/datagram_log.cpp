/*
 * Turns log text into LoggedDatagram values: ReadDatagramLog hands each non-empty line to
 * ParseLine, which takes off the time and the source and leaves the rest to HexBytes. Hex turns
 * the bytes back into text, and WithCode filters by what Code returns.
 */
#include "tests/support/datagram_log.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tavro::test {
namespace {

constexpr std::size_t kHeaderSize = 6;

LoggedDatagram ParseLine(const std::string& line) {
  LoggedDatagram datagram;
  std::istringstream fields(line);
  std::string source;
  fields >> datagram.UnixMs >> source;
  const auto colon = source.rfind(':');
  datagram.SourceAddress = source.substr(0, colon);
  if (colon != std::string::npos) datagram.SourcePort = std::stoi(source.substr(colon + 1));
  std::string rest;
  std::getline(fields, rest);
  datagram.Bytes = HexBytes(rest);
  return datagram;
}

}  // namespace

std::string LoggedDatagram::Hex() const {
  std::string hex;
  for (const std::uint8_t byte : Bytes) {
    char text[4];
    // The precision pads to two digits, so 6 becomes "06".
    std::snprintf(text, sizeof text, "%.2X", static_cast<unsigned>(byte));
    if (!hex.empty()) hex += ' ';
    hex += text;
  }
  return hex;
}

std::string LoggedDatagram::Code() const {
  if (Bytes.size() < kHeaderSize) return {};
  return std::string{static_cast<char>(Bytes[4]), static_cast<char>(Bytes[5])};
}

std::vector<LoggedDatagram> ReadDatagramLog(const std::string& path) {
  std::vector<LoggedDatagram> datagrams;
  std::ifstream log(path);
  std::string line;
  while (std::getline(log, line)) {
    if (!line.empty()) datagrams.push_back(ParseLine(line));
  }
  return datagrams;
}

std::vector<LoggedDatagram> WithCode(std::vector<LoggedDatagram> datagrams, const std::string& code) {
  std::erase_if(datagrams, [&](const LoggedDatagram& datagram) { return datagram.Code() != code; });
  return datagrams;
}

std::vector<std::uint8_t> HexBytes(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::istringstream in(text);
  // Wider than a byte on purpose: extracting into a std::uint8_t would read one character, not a
  // number.
  unsigned value;
  while (in >> std::hex >> value) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

}  // namespace tavro::test
