/*
 * Pins the log line's format: time, source address and port, then each byte as two hex digits.
 */
#include "tools/s20sim/datagram_log.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavro::sim {
namespace {

TEST(DatagramLog, OneLinePerDatagramWithTimeSourceAndUpperCaseHex) {
  const std::vector<std::uint8_t> bytes = {0x68, 0x64, 0x00, 0x06, 0x71, 0x61, 0xAB};
  EXPECT_EQ(FormatLogLine(1700000000123, bytes, "10.213.1.1", 40000),
            "1700000000123 10.213.1.1:40000 68 64 00 06 71 61 AB");
  // Without bytes the line ends at the port, with no trailing space.
  EXPECT_EQ(FormatLogLine(5, {}, "10.213.1.1", 10000), "5 10.213.1.1:10000");
}

}  // namespace
}  // namespace tavro::sim
