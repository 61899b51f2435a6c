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
// Range: a decimal number must lie in [-2147483648, 2147483647]. A number
// written with a base prefix is a 32-bit pattern: its magnitude may go up to
// 0xFFFFFFFF and is read as a two's complement value, negated (modulo 2^32)
// when a "-" sign precedes it. So "$FFFFFFFF" is -1, "$80000000" is
// -2147483648, "-$10" is -16 and "-$FFFFFFFF" is 1; "$100000000" is out of
// range.
std::int32_t StrToIntDef(std::string_view text, std::int32_t default_value);

}  // namespace tavro
