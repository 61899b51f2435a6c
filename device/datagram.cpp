/*
 * Picks the command code, the last byte and, for a scan answer, the MAC text out of raw bytes,
 * testing the size before each group of reads.
 */
#include "device/datagram.h"

#include "device/mac_address.h"
#include "device/packet.h"

namespace tavro {
namespace {

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kScanAnswerMinimum = 13;  // MAC address at bytes 7-12
constexpr std::size_t kScanAnswerMacOffset = 7;

}  // namespace

std::optional<ReceivedDatagram> ReadDatagram(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  ReceivedDatagram datagram;
  // Bytes 0x71 and 0x61 combine to 0x7161, which is kCodeScan.
  datagram.Code = (std::int32_t{bytes[4]} << 8) | bytes[5];
  datagram.LastByte = bytes.back();
  if (datagram.Code == kCodeScan) {
    if (bytes.size() < kScanAnswerMinimum) return std::nullopt;
    datagram.MacAddress = FormatMacAddress(bytes.data() + kScanAnswerMacOffset);
  }
  return datagram;
}

}  // namespace tavro
