// ReadDatagram on any bytes. What it returns must be what the bytes say: the
// code from bytes 4-5, the last byte, and for "qa" the MAC text of bytes 7-12;
// input too short for those fields gives nothing.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "device/datagram.h"
#include "device/packet.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kScanAnswerSize = 13;

// Two upper-case hexadecimal digits per byte, joined by "-", done by hand.
std::string MacText(const std::uint8_t* bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto datagram = tavro::ReadDatagram(std::span<const std::uint8_t>(data, size));
  if (size < kHeaderSize) {
    FUZZ_CHECK(!datagram, "a datagram without a whole header gives nothing");
    return 0;
  }
  const std::int32_t code = data[4] * 256 + data[5];
  if (code == tavro::kCodeScan && size < kScanAnswerSize) {
    FUZZ_CHECK(!datagram, "a scan answer without its MAC bytes gives nothing");
    return 0;
  }
  FUZZ_CHECK(datagram.has_value(), "a datagram long enough for its fields is read");
  FUZZ_CHECK(datagram->Code == code, "the code is bytes 4 and 5, big-endian");
  FUZZ_CHECK(datagram->LastByte == data[size - 1], "the state is the last byte");
  if (code == tavro::kCodeScan) {
    FUZZ_CHECK(datagram->MacAddress == MacText(data + 7), "a scan answer's MAC text is bytes 7 to 12");
  } else {
    FUZZ_CHECK(datagram->MacAddress.empty(), "only a scan answer carries a MAC text");
  }
  return 0;
}
