/*
 * Builds outgoing datagrams as byte vectors. TPacket writes the header and, in the long form, the
 * MAC address and filler; LongDatagram widens that for the subscribe and control builders, which
 * then fill in the tail. PacketLength supplies both the header's length field and the widened
 * size, so the two agree.
 */
#include "device/packet.h"

#include <algorithm>

namespace tavro {
namespace {

constexpr std::uint8_t kFiller = 0x20;

template <std::size_t N>
void PutHeader(std::array<std::uint8_t, N>& form, std::int32_t command) {
  // The length is that of the finished datagram, not of this form: a subscribe header holds 0x00
  // 0x1E, which is 30, while the form has 18 bytes.
  const std::uint16_t length = PacketLength(command);
  form[0] = static_cast<std::uint8_t>(PacketMagic >> 8);
  form[1] = static_cast<std::uint8_t>(PacketMagic & 0xFF);
  form[2] = static_cast<std::uint8_t>(length >> 8);
  form[3] = static_cast<std::uint8_t>(length & 0xFF);
  form[4] = static_cast<std::uint8_t>((command >> 8) & 0xFF);
  form[5] = static_cast<std::uint8_t>(command & 0xFF);
}

// The 18 bytes of the long form, grown to the full datagram size.
Bytes LongDatagram(const MacAddress& mac, std::int32_t command) {
  const Bytes front = TPacket(mac, command).ToBytes();
  Bytes bytes(PacketLength(command), 0);
  std::copy(front.begin(), front.end(), bytes.begin());
  return bytes;
}

}  // namespace

std::uint16_t PacketLength(std::int32_t command) {
  switch (command) {
    case kCodeDiscover: return 18;
    case kCodeSubscribe: return 30;
    case kCodeScan: return 6;
    default: return 23;
  }
}

TPacket::TPacket(std::int32_t command) : Command(command) { PutHeader(ShortForm, command); }

TPacket::TPacket(const MacAddress& mac, std::int32_t command) : Command(command) {
  PutHeader(LongForm, command);
  std::copy(mac.begin(), mac.end(), LongForm.begin() + 6);
  std::fill(LongForm.begin() + 12, LongForm.end(), kFiller);
}

Bytes TPacket::ToBytes() const {
  if (Command == kCodeScan) return Bytes(ShortForm.begin(), ShortForm.end());
  return Bytes(LongForm.begin(), LongForm.end());
}

Bytes BuildScan() { return TPacket(kCodeScan).ToBytes(); }

Bytes BuildDiscover(const MacAddress& mac) { return TPacket(mac, kCodeDiscover).ToBytes(); }

Bytes BuildSubscribe(const MacAddress& mac) {
  Bytes bytes = LongDatagram(mac, kCodeSubscribe);
  // The MAC address goes in again at bytes 18 to 23, last byte first; bytes 24 to 29 then become
  // spaces.
  std::reverse_copy(mac.begin(), mac.end(), bytes.begin() + 18);
  std::fill(bytes.begin() + 24, bytes.end(), kFiller);
  return bytes;
}

Bytes BuildControl(const MacAddress& mac, std::int32_t state) {
  Bytes bytes = LongDatagram(mac, kCodeControl);
  // Bytes 18 to 21 keep the zeros from LongDatagram; the low byte of state ends the 23-byte
  // datagram.
  bytes[22] = static_cast<std::uint8_t>(state & 0xFF);
  return bytes;
}

}  // namespace tavro
