/*
 * Pins down which texts ParseMacAddress accepts, which it rejects and with what message, and how
 * FormatMacAddress writes the bytes back. Two parameterized suites run the tables of good and bad
 * forms, and plain tests cover the limit on parts and the output format. A change to the
 * separators, the number conversion or the error wording shows up here.
 */
#include "device/mac_address.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

const MacAddress kMac = {0x7A, 0x76, 0x19, 0x0B, 0x94, 0x28};

struct MacCase {
  std::string text;
  MacAddress bytes;
};

class AcceptedMacForms : public ::testing::TestWithParam<MacCase> {};

TEST_P(AcceptedMacForms, ParseToTheExpectedBytes) {
  EXPECT_EQ(ParseMacAddress(GetParam().text), GetParam().bytes) << GetParam().text;
}

// Each part is read as a hexadecimal number of which the low eight bits are kept: 17A is 0x17A, so
// 0x7A remains. Missing parts stay zero, and an empty text gives six zeros instead of an error.
// Blanks around a dash add no empty part.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedMacForms,
    ::testing::Values(MacCase{"7A-76-19-0B-94-28", kMac}, MacCase{"7a:76:19:0b:94:28", kMac},
                      MacCase{"7A,76,19,0B,94,28", kMac}, MacCase{"7A 76 19 0B 94 28", kMac},
                      MacCase{"7A:76-19,0B 94\t28", kMac}, MacCase{"  7A - 76 - 19 - 0B - 94 - 28  ", kMac},
                      MacCase{"17A-76-19-0B-94-28", kMac}, MacCase{"007A-76-19-0B-94-0028", kMac},
                      MacCase{"\"7A\"-76-19-0B-94-28", kMac},
                      MacCase{"", MacAddress{}}, MacCase{"7A-76-19", {0x7A, 0x76, 0x19, 0, 0, 0}},
                      // 16 significant digits fit 64 bits; leading zeros do not count.
                      MacCase{"FFFFFFFFFFFFFFFF-1", {0xFF, 0x01, 0, 0, 0, 0}},
                      MacCase{"00FFFFFFFFFFFFFFFF-1", {0xFF, 0x01, 0, 0, 0, 0}}));

struct BadMacCase {
  std::string text;
  std::string message;
};

class RejectedMacForms : public ::testing::TestWithParam<BadMacCase> {};

// The whole message is compared, so the token must appear exactly as typed, leading zeros
// included, after a dollar sign.
TEST_P(RejectedMacForms, RaiseTheConversionErrorNamingTheToken) {
  try {
    ParseMacAddress(GetParam().text);
    FAIL() << "no error for " << GetParam().text;
  } catch (const ConversionError& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
}

// Doubled, leading and trailing dashes each produce an empty token, which is why nothing follows
// the dollar sign in those messages. Signs and the 0x prefix are refused although the digits are
// hexadecimal.
INSTANTIATE_TEST_SUITE_P(
    Table, RejectedMacForms,
    ::testing::Values(BadMacCase{"GG-76-19-0B-94-28", "\"$GG\" is an invalid integer"},
                      BadMacCase{"7A--76-19-0B-94-28", "\"$\" is an invalid integer"},
                      BadMacCase{"7A-76-19-0B-94-28-", "\"$\" is an invalid integer"},
                      BadMacCase{"-7A-76-19-0B-94-28", "\"$\" is an invalid integer"},
                      BadMacCase{"7A-76-19-0B-94-2G", "\"$2G\" is an invalid integer"},
                      BadMacCase{"7A-+6-19-0B-94-28", "\"$+6\" is an invalid integer"},
                      BadMacCase{"0x7A-76-19-0B-94-28", "\"$0x7A\" is an invalid integer"},
                      // 17 significant digits do not fit 64 bits.
                      BadMacCase{"10000000000000000-1", "\"$10000000000000000\" is an invalid integer"},
                      BadMacCase{"0010000000000000000-1", "\"$0010000000000000000\" is an invalid integer"},
                      // A bad token is named before the count of parts is checked.
                      BadMacCase{"7A-76-19-0B-94-28-GG", "\"$GG\" is an invalid integer"}));

TEST(ParseMacAddress, SixPartsAreTheMost) {
  EXPECT_EQ(ParseMacAddress("1-2-3-4-5-6"), (MacAddress{1, 2, 3, 4, 5, 6}));
  for (const char* text : {"1-2-3-4-5-6-7", "7A-76-19-0B-94-28-01", "1-2-3-4-5-6-7-8-9-10-11-12"}) {
    try {
      ParseMacAddress(text);
      // ADD_FAILURE lets the loop go on to the remaining texts, where FAIL would return from the
      // test.
      ADD_FAILURE() << "no error for " << text;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "MAC address has more than six parts") << text;
    }
  }
}

TEST(FormatMacAddress, TwoUpperCaseDigitsJoinedByDashes) {
  EXPECT_EQ(FormatMacAddress(MacAddress{0x00, 0x01, 0x0A, 0xFF, 0x10, 0x2B}), "00-01-0A-FF-10-2B");
  EXPECT_EQ(FormatMacAddress(kMac), "7A-76-19-0B-94-28");
}

}  // namespace
}  // namespace tavro
