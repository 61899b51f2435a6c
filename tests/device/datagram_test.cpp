/*
 * Feeds hand-built byte vectors to ReadDatagram and checks the code, MAC text and last byte it
 * returns, or that it returns nothing. ScanAnswer supplies a complete scan answer, which the tests
 * then overwrite or cut short to show which positions matter. No socket is involved, so a result
 * depends on the bytes alone.
 */
#include "device/datagram.h"

#include <gtest/gtest.h>

#include <vector>

#include "device/packet.h"

namespace tavro {
namespace {

using Data = std::vector<std::uint8_t>;

Data ScanAnswer(std::uint8_t state) {
  // header, one byte, MAC at 7-12, padding, state last
  Data d = {0x68, 0x64, 0x00, 0x2A, 'q', 'a', 0x00, 0x7A, 0x76, 0x19, 0x0B, 0x94, 0x28, 0x20, 0x20};
  // The state lands at index 15, the end of a 16-byte datagram, where LastByte has to find it.
  d.push_back(state);
  return d;
}

TEST(ReadDatagram, ScanAnswerGivesMacTextAndLastByte) {
  const auto datagram = ReadDatagram(ScanAnswer(1));
  ASSERT_TRUE(datagram);
  EXPECT_EQ(datagram->Code, kCodeScan);
  EXPECT_EQ(datagram->MacAddress, "7A-76-19-0B-94-28");
  EXPECT_EQ(datagram->LastByte, 1);
}

TEST(ReadDatagram, MagicAndLengthAreNotExamined) {
  Data d = ScanAnswer(0);
  d[0] = d[1] = d[2] = d[3] = 0xEE;
  const auto datagram = ReadDatagram(d);
  ASSERT_TRUE(datagram);
  EXPECT_EQ(datagram->Code, kCodeScan);
}

TEST(ReadDatagram, UpperCaseCodeIsNotAScanAnswer) {
  Data d = ScanAnswer(0);
  d[4] = 'Q';
  d[5] = 'A';
  const auto datagram = ReadDatagram(d);
  ASSERT_TRUE(datagram);
  EXPECT_NE(datagram->Code, kCodeScan);
}

TEST(ReadDatagram, ControlAnswerStateIsTheLastByteWhateverTheSize) {
  // Seven is the smallest size that gives the state a byte of its own, as the code takes indexes 4
  // and 5.
  for (std::size_t size : {7u, 23u, 100u}) {
    Data d(size, 0);
    d[4] = 'd';
    d[5] = 'c';
    d.back() = 0x5A;
    const auto datagram = ReadDatagram(d);
    ASSERT_TRUE(datagram) << size;
    EXPECT_EQ(datagram->Code, kCodeControl);
    EXPECT_EQ(datagram->LastByte, 0x5A);
  }
}

TEST(ReadDatagram, TooShortToReadIsDropped) {
  EXPECT_FALSE(ReadDatagram(Data{}));
  // Any other datagram must reach its code, bytes 4-5.
  EXPECT_FALSE(ReadDatagram(Data{0x68, 0x64, 0, 6, 'd'}));
  const auto six_bytes = ReadDatagram(Data{0x68, 0x64, 0, 6, 'd', 'c'});
  ASSERT_TRUE(six_bytes);
  EXPECT_EQ(six_bytes->Code, kCodeControl);
  EXPECT_EQ(six_bytes->LastByte, 'c');
  // A scan answer must reach byte 12 for its MAC address.
  Data short_scan = ScanAnswer(1);
  // Twelve bytes end at index 11, one short of the MAC; the zero pushed next makes 13, just
  // enough.
  short_scan.resize(12);
  EXPECT_FALSE(ReadDatagram(short_scan));
  short_scan.push_back(0);
  EXPECT_TRUE(ReadDatagram(short_scan));
}

}  // namespace
}  // namespace tavro
