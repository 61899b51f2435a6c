#include "app/int_conversion.h"

#include <optional>

#include "util/digit_value.h"

namespace tavro {
namespace {

constexpr std::uint64_t kMaxPositive = 2147483647ull;
constexpr std::uint64_t kMaxNegative = 2147483648ull;

// Strips a base prefix from the front of `text` and returns the base it names.
unsigned TakeBasePrefix(std::string_view& text) {
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    return 16;
  }
  if (text.empty()) return 10;
  switch (text.front()) {
    case '$':
    case 'x':
    case 'X':
      text.remove_prefix(1);
      return 16;
    case '&':
      text.remove_prefix(1);
      return 8;
    case '%':
      text.remove_prefix(1);
      return 2;
    default:
      return 10;
  }
}

// The magnitude written by `digits` in `base`, or nothing when there are no
// digits, a character is not a digit, or the magnitude exceeds `limit`.
std::optional<std::uint64_t> ReadMagnitude(std::string_view digits, unsigned base, std::uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (const char c : digits) {
    const std::optional<unsigned> digit = DigitValue(c, base);
    if (!digit) return std::nullopt;
    // limit < 2^32 and base <= 16, so this never wraps before the check.
    magnitude = magnitude * base + *digit;
    if (magnitude > limit) return std::nullopt;
  }
  return magnitude;
}

}  // namespace

std::int32_t IntegerValue(std::string_view text, std::int32_t default_value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);

  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }

  // The base only says how the digits are read; the range is the same for all.
  const unsigned base = TakeBasePrefix(text);
  const std::optional<std::uint64_t> magnitude = ReadMagnitude(text, base, negative ? kMaxNegative : kMaxPositive);
  if (!magnitude) return default_value;
  const std::int64_t value = negative ? -static_cast<std::int64_t>(*magnitude) : static_cast<std::int64_t>(*magnitude);
  return static_cast<std::int32_t>(value);
}

}  // namespace tavro
