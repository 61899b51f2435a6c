// Reading one digit of a number written in a base up to 16.
#pragma once

#include <optional>

namespace tavro {

// The value of `c` as a digit of `base` (2 to 16; the letters a to f in either
// case), or nothing when `c` is no digit of that base.
constexpr std::optional<unsigned> DigitValue(char c, unsigned base) {
  unsigned value = base;
  if (c >= '0' && c <= '9') {
    value = static_cast<unsigned>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    value = static_cast<unsigned>(c - 'a') + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = static_cast<unsigned>(c - 'A') + 10;
  }
  if (value >= base) return std::nullopt;
  return value;
}

}  // namespace tavro
