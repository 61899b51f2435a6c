// The log that s20sim writes with --log: one line per received datagram,
// "<unix-ms> <source-ip>:<source-port> <bytes in hex>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro::test {

struct LoggedDatagram {
  std::int64_t UnixMs = 0;    // when it arrived, in ms since 1970
  std::string SourceAddress;  // dotted IPv4
  int SourcePort = 0;
  std::vector<std::uint8_t> Bytes;

  // "68 64 00 06 71 61": upper case, space separated.
  std::string Hex() const;
  // The command code as two letters ("qa"), or empty for a datagram shorter
  // than its header.
  std::string Code() const;
};

// Every datagram in the log at `path` so far; none when there is no log yet.
std::vector<LoggedDatagram> ReadDatagramLog(const std::string& path);

// Those of `datagrams` with the code `code`.
std::vector<LoggedDatagram> WithCode(std::vector<LoggedDatagram> datagrams, const std::string& code);

// Bytes from "68 64 00 06 71 61".
std::vector<std::uint8_t> HexBytes(const std::string& text);

}  // namespace tavro::test
