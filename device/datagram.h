// Reading a received datagram: only the command code, a scan answer's MAC
// address and the last byte are ever looked at. Datagrams too short for what
// would be read are rejected here, so nothing outside a datagram is read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tavro {

struct ReceivedDatagram {
  std::int32_t Code = 0;       // bytes 4-5, big-endian
  std::string MacAddress;      // "qa" only: bytes 7-12 as text
  std::int32_t LastByte = 0;   // the datagram's last byte (the switch state)
};

// The readable fields of `bytes`, or nothing for a datagram under 6 bytes or a
// "qa" under 13 bytes.
std::optional<ReceivedDatagram> ReadDatagram(std::span<const std::uint8_t> bytes);

}  // namespace tavro
