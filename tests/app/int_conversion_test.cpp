#include "app/int_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace tavro {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
// A default that no case below converts to, so a wrong fallback shows.
constexpr std::int32_t kDefault = -777;

struct TConversionCase {
  std::string Text;
  std::int32_t Expected;
};

void PrintTo(const TConversionCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.Text) << " -> " << c.Expected;
}

class StrToIntDefTest : public testing::TestWithParam<TConversionCase> {};

TEST_P(StrToIntDefTest, ConvertsOrFallsBack) {
  const TConversionCase& c = GetParam();
  EXPECT_EQ(StrToIntDef(c.Text, kDefault), c.Expected) << "text \"" << c.Text << "\"";
}

INSTANTIATE_TEST_SUITE_P(Decimal, StrToIntDefTest,
                         testing::Values(TConversionCase{"0", 0}, TConversionCase{"42", 42},
                                         TConversionCase{"+5", 5}, TConversionCase{"-5", -5},
                                         TConversionCase{"-0", 0}, TConversionCase{"0042", 42},
                                         TConversionCase{"000000000000000000000000001", 1},
                                         TConversionCase{"2147483647", kMax},
                                         TConversionCase{"-2147483648", kMin},
                                         TConversionCase{"10000", 10000},
                                         TConversionCase{"65536", 65536}));

INSTANTIATE_TEST_SUITE_P(LeadingBlanks, StrToIntDefTest,
                         testing::Values(TConversionCase{" \t42", 42}, TConversionCase{"   7", 7},
                                         TConversionCase{"\t-3", -3},
                                         TConversionCase{" $10", 16},
                                         // Only spaces and tabs are skipped.
                                         TConversionCase{"\n42", kDefault},
                                         TConversionCase{"\r42", kDefault},
                                         // Blanks are not allowed after the sign.
                                         TConversionCase{"- 5", kDefault},
                                         TConversionCase{"+ 5", kDefault}));

INSTANTIATE_TEST_SUITE_P(
    BasePrefixes, StrToIntDefTest,
    testing::Values(TConversionCase{"x20", 32}, TConversionCase{"X20", 32},
                    TConversionCase{"$20", 32}, TConversionCase{"0x20", 32},
                    TConversionCase{"0X20", 32}, TConversionCase{"$ff", 255},
                    TConversionCase{"$FF", 255}, TConversionCase{"0xaBc", 0xABC},
                    TConversionCase{"&17", 15}, TConversionCase{"%101", 5},
                    TConversionCase{"-$10", -16}, TConversionCase{"+$10", 16},
                    TConversionCase{"-0x10", -16}, TConversionCase{"-&10", -8},
                    TConversionCase{"-%11", -3}, TConversionCase{"$0", 0},
                    TConversionCase{"$00000000000000000000001", 1}));

// Prefixed numbers are 32-bit patterns read as two's complement.
INSTANTIATE_TEST_SUITE_P(
    BitPatterns, StrToIntDefTest,
    testing::Values(TConversionCase{"$7FFFFFFF", kMax}, TConversionCase{"$80000000", kMin},
                    TConversionCase{"$FFFFFFFF", -1}, TConversionCase{"0xFFFFFFFE", -2},
                    TConversionCase{"-$FFFFFFFF", 1}, TConversionCase{"-$80000000", kMin},
                    TConversionCase{"-$7FFFFFFF", -kMax},
                    TConversionCase{"&37777777777", -1},
                    TConversionCase{"%11111111111111111111111111111111", -1},
                    TConversionCase{"$100000000", kDefault},
                    TConversionCase{"&40000000000", kDefault},
                    TConversionCase{"%100000000000000000000000000000000", kDefault}));

INSTANTIATE_TEST_SUITE_P(
    NotAnInteger, StrToIntDefTest,
    testing::Values(TConversionCase{"", kDefault}, TConversionCase{" ", kDefault},
                    TConversionCase{"-", kDefault}, TConversionCase{"+", kDefault},
                    TConversionCase{"$", kDefault}, TConversionCase{"x", kDefault},
                    TConversionCase{"0x", kDefault}, TConversionCase{"&", kDefault},
                    TConversionCase{"%", kDefault}, TConversionCase{"-$", kDefault},
                    TConversionCase{"20s", kDefault}, TConversionCase{"42 ", kDefault},
                    TConversionCase{"1 2", kDefault}, TConversionCase{"5.0", kDefault},
                    TConversionCase{"1e3", kDefault}, TConversionCase{"abc", kDefault},
                    TConversionCase{"--5", kDefault}, TConversionCase{"+-5", kDefault},
                    TConversionCase{"00x5", kDefault}, TConversionCase{"0x0x5", kDefault},
                    TConversionCase{"0b101", kDefault}, TConversionCase{"$-5", kDefault},
                    TConversionCase{"0x 5", kDefault}, TConversionCase{"$g", kDefault},
                    TConversionCase{"&8", kDefault}, TConversionCase{"%2", kDefault},
                    TConversionCase{"$1F ", kDefault},
                    TConversionCase{std::string("7\0", 2), kDefault}));

INSTANTIATE_TEST_SUITE_P(
    OutOfRange, StrToIntDefTest,
    testing::Values(TConversionCase{"2147483648", kDefault},
                    TConversionCase{"-2147483649", kDefault},
                    TConversionCase{"4294967295", kDefault},
                    TConversionCase{"4294967296", kDefault},
                    TConversionCase{"99999999999999999999", kDefault},
                    TConversionCase{"-99999999999999999999", kDefault}));

TEST(StrToIntDef, ReturnsTheCallersDefaultUnchanged) {
  for (const std::int32_t default_value : {15, 10000, 0, kMin, kMax}) {
    EXPECT_EQ(StrToIntDef("20s", default_value), default_value);
    EXPECT_EQ(StrToIntDef("", default_value), default_value);
  }
}

}  // namespace
}  // namespace tavro
