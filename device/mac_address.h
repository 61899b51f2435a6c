// MAC address text: accepted with "-", ":", "," or blanks between the six
// hexadecimal bytes; produced as upper-case pairs joined by "-".
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavro {

using MacAddress = std::array<std::uint8_t, 6>;

// The error of a token that is not a hexadecimal number: its message is
// "\"$<token>\" is an invalid integer".
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Six bytes from MAC text. Fewer than six tokens leave the rest zero; an empty
// text gives all zero. Throws ConversionError for an empty or non-hexadecimal
// token, and std::invalid_argument "MAC address has more than six parts" for
// text with more than six tokens (the address holds six bytes); every token
// is converted first, so a bad token is reported before the count.
MacAddress ParseMacAddress(std::string_view text);

// "7A-76-19-0B-94-28": always 17 characters.
std::string FormatMacAddress(const std::uint8_t* bytes);
std::string FormatMacAddress(const MacAddress& mac);

}  // namespace tavro
