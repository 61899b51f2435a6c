/*
 * Turns an "Authorization" value into a scheme and, for Basic, a user name and password.
 * ParseAuthorization trims the value, cuts off the scheme word and passes the rest to
 * DecodeBase64, which looks each character up in a table built at compile time. Text that does not
 * decode is reported in the result, not thrown.
 */
#include "net/basic_credentials.h"

#include <array>
#include <cstdint>

namespace tavro::net {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool IsBasicScheme(std::string_view word) {
  constexpr std::string_view kBasic = "basic";
  if (word.size() != kBasic.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kBasic[i]) return false;
  }
  return true;
}

// The 6-bit value of each Base64 character; -1 for characters outside the alphabet.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  // Zero is the value of "A", so unlisted characters need a mark of their own.
  for (auto& entry : table) entry = -1;
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr std::array<std::int8_t, 256> kDecodeTable = MakeDecodeTable();

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  // Padding may only close the text, and only as much as the last group needs.
  const std::size_t padding_start = text.find('=');
  if (padding_start != std::string_view::npos) {
    const std::string_view padding = text.substr(padding_start);
    if (padding.size() > 2 || padding.find_first_not_of('=') != std::string_view::npos) return std::nullopt;
    // Padded text must fill whole groups of four: "TQ==" passes, "TQ=" does not, though a bare
    // "TQ" does.
    if (text.size() % 4 != 0) return std::nullopt;
    text = text.substr(0, padding_start);
  }
  // One character left over carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;

  std::string decoded;
  decoded.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (const char c : text) {
    const std::int8_t value = kDecodeTable[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    // Bits already written stay above bit_count until they shift out; the mask below hides them.
    // "TWE" gives 19, 22, 4: after two characters 1238 >> 4 is 77 ("M"), after the third 79236 >>
    // 2, masked, is 97 ("a"), and the last 2 bits are dropped.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      decoded.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  return decoded;
}

Authorization ParseAuthorization(std::string_view header_value) {
  Authorization result;
  const std::string_view value = Trim(header_value);
  if (value.empty()) return result;

  const std::size_t scheme_end = value.find_first_of(kBlanks);
  const std::string_view scheme = value.substr(0, scheme_end);
  if (!IsBasicScheme(scheme)) {
    result.Scheme = AuthorizationScheme::kOther;
    return result;
  }
  result.Scheme = AuthorizationScheme::kBasic;
  result.Credentials.Presented = true;
  // A lone "Basic" has no blank after it; its empty text decodes to an empty pair that still
  // counts as presented.
  const std::string_view encoded = scheme_end == std::string_view::npos ? std::string_view{} : Trim(value.substr(scheme_end));
  const std::optional<std::string> decoded = DecodeBase64(encoded);
  if (!decoded) {
    // Both names stay empty here, so Malformed alone tells this from an empty pair.
    result.Credentials.Malformed = true;
    return result;
  }
  const std::size_t colon = decoded->find(':');
  // Without a colon, npos makes substr take the whole text; "a:b:c" gives "a" and "b:c".
  result.Credentials.UserName = decoded->substr(0, colon);
  if (colon != std::string::npos) result.Credentials.Password = decoded->substr(colon + 1);
  return result;
}

}  // namespace tavro::net
