// Integer values of command-line options (-t, -p, -l): a lenient text to
// 32-bit integer conversion that falls back to a default instead of failing.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavro {

// Converts `text` to a 32-bit signed integer, or returns `default_value` when
// the text is not an integer in the accepted form.
//
// Accepted form, with nothing before or after it:
//   - any number of leading spaces and tabs (and nothing else that is blank);
//   - an optional sign, "+" or "-";
//   - an optional base prefix: "$", "x", "X", "0x" or "0X" for hexadecimal
//     (digits in either case), "&" for octal, "%" for binary; none for decimal;
//   - one or more digits of that base.
// Empty text, a prefix or sign without digits, any trailing character (a
// trailing blank included) and a value out of range give `default_value`.
//
// Range: in every base the value, its sign applied, must lie in
// [-2147483648, 2147483647]. A prefixed number is a magnitude like a decimal
// one, never a bit pattern: "$7FFFFFFF" is 2147483647 and "-$80000000" is
// -2147483648, while "$80000000", "$FFFFFFFF" and "-$80000001" are out of
// range.
std::int32_t IntegerValue(std::string_view text, std::int32_t default_value);

}  // namespace tavro
