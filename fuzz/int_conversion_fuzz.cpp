// IntegerValue on any text, against a reference reading written here: leading
// spaces and tabs, an optional sign, an optional base prefix ("$", "x", "X",
// "0x", "0X" hexadecimal, "&" octal, "%" binary), then only digits of that
// base. In every base the value with its sign must fit 32 signed bits.
// Everything else gives the default, which is checked with two different
// defaults so that a result that happens to equal one of them is still told
// apart.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/int_conversion.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr std::int32_t kDefaultA = 15;
constexpr std::int32_t kDefaultB = -1234567;

int Digit(char c, int base) {
  int value = 99;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'z') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') value = c - 'A' + 10;
  return value < base ? value : -1;
}

std::optional<std::int32_t> Reference(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string_view rest = text.substr(i);
  int base = 10;
  if (rest.substr(0, 2) == "0x" || rest.substr(0, 2) == "0X") {
    base = 16;
    rest.remove_prefix(2);
  } else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    base = 16;
    rest.remove_prefix(1);
  } else if (!rest.empty() && rest[0] == '&') {
    base = 8;
    rest.remove_prefix(1);
  } else if (!rest.empty() && rest[0] == '%') {
    base = 2;
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  // Wide enough for any 32-bit value times a base; counting stops far above
  // the 32-bit range and far below the 64-bit one.
  constexpr std::int64_t kFarTooBig = std::int64_t{1} << 40;
  std::int64_t magnitude = 0;
  for (const char c : rest) {
    const int digit = Digit(c, base);
    if (digit < 0) return std::nullopt;
    if (magnitude < kFarTooBig) magnitude = magnitude * base + digit;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int32_t> expected = Reference(text);
  const std::int32_t a = tavro::IntegerValue(text, kDefaultA);
  const std::int32_t b = tavro::IntegerValue(text, kDefaultB);
  if (expected) {
    FUZZ_CHECK(a == *expected && b == *expected, "a number in the accepted form converts to its value");
  } else {
    FUZZ_CHECK(a == kDefaultA && b == kDefaultB, "anything else gives the default");
  }
  return 0;
}
