// The sockets' datagram format: a 6-byte header ("hd", length, command code),
// 16-bit numbers big-endian, and the builders of the four datagrams we send.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "device/mac_address.h"

namespace tavro {

using Bytes = std::vector<std::uint8_t>;

// "hd", the first two bytes of every datagram.
inline constexpr std::uint16_t PacketMagic = 0x6864;

// Command codes: two lower-case letters read big-endian.
inline constexpr std::int32_t kCodeScan = 0x7161;       // "qa"
inline constexpr std::int32_t kCodeDiscover = 0x7167;   // "qg"
inline constexpr std::int32_t kCodeSubscribe = 0x636C;  // "cl"
inline constexpr std::int32_t kCodeControl = 0x6463;    // "dc"
inline constexpr std::int32_t kCodeFeedback = 0x7366;   // "sf"

// The total datagram size for a command code: "qg" 18, "cl" 30, "qa" 6, else 23.
std::uint16_t PacketLength(std::int32_t command);

// The common front part of the datagrams we send. A packet lives only inside
// one send: built, turned into bytes, dropped.
class TPacket {
 public:
  // Header only; used for "qa".
  explicit TPacket(std::int32_t command);
  // Header, MAC address and six spaces; used for "qg", "cl" and "dc".
  TPacket(const MacAddress& mac, std::int32_t command);

  // The 6 header bytes for "qa", otherwise the 18 bytes of the long form. The
  // form a constructor did not fill is all zero.
  Bytes ToBytes() const;

  std::int32_t Command = 0;
  std::array<std::uint8_t, 6> ShortForm{};  // magic, length, code
  std::array<std::uint8_t, 18> LongForm{};  // magic, length, code, mac, six spaces
};

Bytes BuildScan();                                            // "qa", 6 bytes
Bytes BuildDiscover(const MacAddress& mac);                   // "qg", 18 bytes
Bytes BuildSubscribe(const MacAddress& mac);                  // "cl", 30 bytes
Bytes BuildControl(const MacAddress& mac, std::int32_t state);  // "dc", 23 bytes

}  // namespace tavro
