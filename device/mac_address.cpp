/*
 * Converts between MAC text and six bytes. Parsing turns the separators into commas, splits there
 * and passes each token to HexByte, whose error ends the parse. Formatting goes through one
 * pointer-based function that both overloads share.
 */
#include "device/mac_address.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "util/digit_value.h"
#include "util/tokens.h"

namespace tavro {
namespace {

// The lowest 8 bits of a hexadecimal token of at most 64 bits.
std::uint8_t HexByte(const std::string& token) {
  const auto invalid = [&] { return ConversionError("\"$" + token + "\" is an invalid integer"); };
  if (token.empty()) throw invalid();
  std::uint64_t value = 0;
  int significant = 0;
  for (char c : token) {
    const std::optional<unsigned> digit = DigitValue(c, 16);
    if (!digit) throw invalid();
    // Leading zeros are not counted, so twenty zeros followed by FF still pass; a seventeenth
    // significant digit would push the first out of the 64 bits.
    if (value != 0 || *digit != 0) ++significant;
    if (significant > 16) throw invalid();
    value = (value << 4) | *digit;
  }
  return static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace

MacAddress ParseMacAddress(std::string_view text) {
  std::string separated(text);
  std::replace(separated.begin(), separated.end(), ':', '-');
  std::replace(separated.begin(), separated.end(), '-', ',');
  const std::vector<std::string> tokens = SplitTokens(separated, ',');
  MacAddress mac{};
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::uint8_t byte = HexByte(tokens[i]);  // every token converts, or the first bad one is named
    // Extra tokens are converted but not stored, so nothing is written past the sixth byte.
    if (i < mac.size()) mac[i] = byte;
  }
  if (tokens.size() > mac.size()) throw std::invalid_argument("MAC address has more than six parts");
  return mac;
}

std::string FormatMacAddress(const std::uint8_t* bytes) {
  // Six pairs, five dashes and the terminating NUL.
  char text[18];
  std::snprintf(text, sizeof text, "%.2X-%.2X-%.2X-%.2X-%.2X-%.2X", bytes[0], bytes[1], bytes[2], bytes[3],
                bytes[4], bytes[5]);
  return text;
}

std::string FormatMacAddress(const MacAddress& mac) { return FormatMacAddress(mac.data()); }

}  // namespace tavro
