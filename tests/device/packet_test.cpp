/*
 * Compares the datagrams made by the Build functions with complete expected byte strings, then
 * checks the length chosen for each code and how TPacket picks between its short and long forms.
 * The byte strings fix the wire layout, so a moved or resized field fails here.
 */
#include "device/packet.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tavro {
namespace {

const MacAddress kSocketMac = {0x7A, 0x76, 0x19, 0x0B, 0x94, 0x28};

// Reading stops at the first token that is not hexadecimal, so a typing slip in an expected string
// shortens the result.
Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::istringstream in(text);
  unsigned value;
  while (in >> std::hex >> value) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

TEST(Datagrams, WorkedExamplesByteForByte) {
  EXPECT_EQ(BuildScan(), Hex("68 64 00 06 71 61"));
  EXPECT_EQ(BuildDiscover(kSocketMac), Hex("68 64 00 12 71 67 7A 76 19 0B 94 28 20 20 20 20 20 20"));
  // The MAC address appears twice, first in order and then with its bytes reversed, each followed
  // by six 0x20 bytes.
  EXPECT_EQ(BuildSubscribe(kSocketMac),
            Hex("68 64 00 1E 63 6C 7A 76 19 0B 94 28 20 20 20 20 20 20 28 94 0B 19 76 7A 20 20 20 20 20 20"));
  EXPECT_EQ(BuildControl(kSocketMac, 1),
            Hex("68 64 00 17 64 63 7A 76 19 0B 94 28 20 20 20 20 20 20 00 00 00 00 01"));
  EXPECT_EQ(BuildControl(kSocketMac, 0),
            Hex("68 64 00 17 64 63 7A 76 19 0B 94 28 20 20 20 20 20 20 00 00 00 00 00"));
}

TEST(Datagrams, ControlStateIsTheLowEightBits) {
  EXPECT_EQ(BuildControl(kSocketMac, 0x1FF).back(), 0xFF);
  // 0x100 has no low bits set, so a nonzero state goes out as 0.
  EXPECT_EQ(BuildControl(kSocketMac, 0x100).back(), 0x00);
}

TEST(PacketLength, TableOfCodes) {
  EXPECT_EQ(PacketLength(kCodeDiscover), 18);
  EXPECT_EQ(PacketLength(kCodeSubscribe), 30);
  EXPECT_EQ(PacketLength(kCodeScan), 6);
  EXPECT_EQ(PacketLength(kCodeControl), 23);
  EXPECT_EQ(PacketLength(kCodeFeedback), 23);
  EXPECT_EQ(PacketLength(0), 23);
}

TEST(TPacket, EachConstructorFillsOnlyItsForm) {
  const TPacket short_packet(kCodeScan);
  EXPECT_EQ(short_packet.Command, kCodeScan);
  EXPECT_EQ(short_packet.LongForm, (std::array<std::uint8_t, 18>{}));

  const TPacket long_packet(kSocketMac, kCodeDiscover);
  EXPECT_EQ(long_packet.ShortForm, (std::array<std::uint8_t, 6>{}));
  EXPECT_EQ(long_packet.ToBytes().size(), 18u);
}

TEST(TPacket, ScanCodeWithMacGivesTheUnfilledShortForm) {
  // The code selects the six-byte form, but the constructor taking a MAC address leaves that form
  // zeroed.
  EXPECT_EQ(TPacket(kSocketMac, kCodeScan).ToBytes(), Bytes(6, 0));
}

}  // namespace
}  // namespace tavro
