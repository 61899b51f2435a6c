/*
 * Checks how IntegerValue turns text into a signed 32-bit integer, or hands back the caller's
 * default when it can't. Each case pairs a text with a result, and a single parameterized test
 * runs every group of cases instantiated below. Most groups are written out; the edges of the
 * range are also generated for each prefix by EdgesInEveryBase. A refusal shows only as kDefault
 * coming back, so a new case must not convert to that number. The last test varies the default
 * itself.
 */
#include "app/int_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace tavro {
namespace {

// The range is lopsided: magnitude 2147483648 fits only with a minus sign, which is why the edge
// cases below differ by sign.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
// A default that no case below converts to, so a wrong fallback shows.
constexpr std::int32_t kDefault = -777;

// An Expected of kDefault means that the text must be refused. Text is a std::string so that a
// case can hold a NUL character.
struct TConversionCase {
  std::string Text;
  std::int32_t Expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TConversionCase. PrintToString escapes tabs, line ends and NULs, which would otherwise be
// invisible in a failure message.
void PrintTo(const TConversionCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.Text) << " -> " << c.Expected;
}

class IntegerValueTest : public testing::TestWithParam<TConversionCase> {};

TEST_P(IntegerValueTest, ConvertsOrFallsBack) {
  const TConversionCase& c = GetParam();
  EXPECT_EQ(IntegerValue(c.Text, kDefault), c.Expected) << "text \"" << c.Text << "\"";
}

// A leading zero does not select octal: "0042" is 42, not 34. Nor do leading zeros count towards
// overflow, so a long run of them before a 1 still gives 1.
INSTANTIATE_TEST_SUITE_P(Decimal, IntegerValueTest,
                         testing::Values(TConversionCase{"0", 0}, TConversionCase{"42", 42},
                                         TConversionCase{"+5", 5}, TConversionCase{"-5", -5},
                                         TConversionCase{"-0", 0}, TConversionCase{"0042", 42},
                                         TConversionCase{"000000000000000000000000001", 1},
                                         TConversionCase{"2147483647", kMax},
                                         TConversionCase{"-2147483648", kMin},
                                         TConversionCase{"10000", 10000},
                                         TConversionCase{"65536", 65536}));

INSTANTIATE_TEST_SUITE_P(LeadingBlanks, IntegerValueTest,
                         testing::Values(TConversionCase{" \t42", 42}, TConversionCase{"   7", 7},
                                         TConversionCase{"\t-3", -3},
                                         TConversionCase{" $10", 16},
                                         // Only spaces and tabs are skipped.
                                         TConversionCase{"\n42", kDefault},
                                         TConversionCase{"\r42", kDefault},
                                         // Blanks are not allowed after the sign.
                                         TConversionCase{"- 5", kDefault},
                                         TConversionCase{"+ 5", kDefault}));

// The sign comes before the prefix, and hexadecimal digits may mix cases. Worked values: "&17" is
// 1*8+7 = 15, "%101" is 4+1 = 5, and "-&10" is -8.
INSTANTIATE_TEST_SUITE_P(
    BasePrefixes, IntegerValueTest,
    testing::Values(TConversionCase{"x20", 32}, TConversionCase{"X20", 32},
                    TConversionCase{"$20", 32}, TConversionCase{"0x20", 32},
                    TConversionCase{"0X20", 32}, TConversionCase{"$ff", 255},
                    TConversionCase{"$FF", 255}, TConversionCase{"0xaBc", 0xABC},
                    TConversionCase{"&17", 15}, TConversionCase{"%101", 5},
                    TConversionCase{"-$10", -16}, TConversionCase{"+$10", 16},
                    TConversionCase{"-0x10", -16}, TConversionCase{"-&10", -8},
                    TConversionCase{"-%11", -3}, TConversionCase{"$0", 0},
                    TConversionCase{"$00000000000000000000001", 1}));

// Every base shares the range of the decimal form: the value with its sign
// must fit 32 signed bits. A prefixed number is never a bit pattern.
INSTANTIATE_TEST_SUITE_P(
    PrefixedEdges, IntegerValueTest,
    testing::Values(TConversionCase{"$7FFFFFFF", kMax}, TConversionCase{"0x7FFFFFFF", kMax},
                    TConversionCase{"-$80000000", kMin}, TConversionCase{"-0X80000000", kMin},
                    TConversionCase{"$80000000", kDefault}, TConversionCase{"0x80000000", kDefault},
                    TConversionCase{"x80000000", kDefault}, TConversionCase{"$FFFFFFFF", kDefault},
                    TConversionCase{"0xFFFFFFFE", kDefault}, TConversionCase{"-$FFFFFFFF", kDefault},
                    TConversionCase{"-$80000001", kDefault}, TConversionCase{"$100000000", kDefault},
                    TConversionCase{"&37777777777", kDefault},
                    TConversionCase{"%11111111111111111111111111111111", kDefault}));

// The same edges written in every base: 2147483647 and -2147483648 convert,
// one beyond either edge and the magnitudes 0xFFFFFFFF and 0x100000000 do not.
struct TBase {
  std::string Prefix;
  unsigned Radix;
};

// Each prefix must stand beside the radix it selects, since Digits writes the number in that
// radix. The empty prefix is plain decimal.
const TBase kBases[] = {{"", 10}, {"$", 16}, {"x", 16}, {"X", 16}, {"0x", 16}, {"0X", 16}, {"&", 8}, {"%", 2}};

// Writes a magnitude without sign or prefix, for a radix from 2 to 16. The parameter has 64 bits
// because 0x100000000 needs 33.
std::string Digits(std::uint64_t magnitude, unsigned radix) {
  std::string digits;
  // Testing at the end lets zero still produce one digit, "0".
  do {
    // Remainders arrive lowest digit first, so each goes in front: 10 in radix 2 yields 0, 1, 0, 1
    // and reads "1010".
    digits.insert(digits.begin(), "0123456789ABCDEF"[magnitude % radix]);
    magnitude /= radix;
  } while (magnitude != 0);
  return digits;
}

// Crosses 8 prefixes with 7 edges, giving 56 cases; a new entry in either table is picked up
// without further changes.
std::vector<TConversionCase> EdgesInEveryBase() {
  // The sign is kept apart from the magnitude because the text needs the prefix between them.
  struct TEdge {
    bool Negative;
    std::uint64_t Magnitude;
    std::int32_t Expected;
  };
  const TEdge edges[] = {{false, 2147483647u, kMax},       {false, 2147483648u, kDefault},
                         {true, 2147483648u, kMin},        {true, 2147483649u, kDefault},
                         {false, 0xFFFFFFFFu, kDefault},   {true, 0xFFFFFFFFu, kDefault},
                         {false, 0x100000000u, kDefault}};
  std::vector<TConversionCase> cases;
  for (const TBase& base : kBases) {
    for (const TEdge& edge : edges) {
      // Order is sign, prefix, digits: the negative edge 2147483648 with "$" becomes "-$80000000"
      // and expects kMin.
      cases.push_back({(edge.Negative ? "-" : "") + base.Prefix + Digits(edge.Magnitude, base.Radix), edge.Expected});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryBaseAtBothEdges, IntegerValueTest, testing::ValuesIn(EdgesInEveryBase()));

// Covers signs and prefixes with no digits after them, doubled signs or prefixes, digits too large
// for their base, and anything left over after the number, even one blank. The last case passes
// its length explicitly: without it the string would end at the NUL and be a valid "7".
INSTANTIATE_TEST_SUITE_P(
    NotAnInteger, IntegerValueTest,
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

// Beyond the values next to each edge, 4294967295 and 4294967296 would become -1 and 0 if cut to
// 32 bits. The twenty-digit numbers exceed even 64 bits, so a check made only after accumulating
// in a 64-bit integer could miss them.
INSTANTIATE_TEST_SUITE_P(
    OutOfRange, IntegerValueTest,
    testing::Values(TConversionCase{"2147483648", kDefault},
                    TConversionCase{"-2147483649", kDefault},
                    TConversionCase{"4294967295", kDefault},
                    TConversionCase{"4294967296", kDefault},
                    TConversionCase{"99999999999999999999", kDefault},
                    TConversionCase{"-99999999999999999999", kDefault}));

// No default is special: zero and both ends of the range must come back as given, for malformed
// and for empty text alike.
TEST(IntegerValue, ReturnsTheCallersDefaultUnchanged) {
  for (const std::int32_t default_value : {15, 10000, 0, kMin, kMax}) {
    EXPECT_EQ(IntegerValue("20s", default_value), default_value);
    EXPECT_EQ(IntegerValue("", default_value), default_value);
  }
}

}  // namespace
}  // namespace tavro
