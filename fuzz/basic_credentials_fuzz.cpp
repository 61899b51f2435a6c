// Basic credentials: DecodeBase64 and ParseAuthorization on any text, and the
// round trip of any bytes through an encoder written here.
//   - DecodeBase64 accepts exactly the texts of the standard alphabet with at
//     most two "=" closing a padded text (a multiple of 4 long) and a length
//     other than 1 modulo 4 once the padding is gone, and then gives the bytes
//     the 6-bit groups spell;
//   - ParseAuthorization: no scheme for an empty or blank value; Basic in any
//     letter case gives the decoded text split at its first ":"; any other
//     first word is another scheme, and presents nothing;
//   - the encoding of any bytes, with or without padding, decodes to them, and
//     "Basic <encoding>" gives the user name and password the bytes hold.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/basic_credentials.h"

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Encode(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      text += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return text;
}

std::optional<std::string> ReferenceDecode(std::string_view text) {
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  if (padding > 2 || (padding > 0 && text.size() % 4 != 0)) return std::nullopt;
  const std::string_view digits = text.substr(0, text.size() - padding);
  if (digits.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  std::uint64_t bits = 0;
  std::size_t count = 0;
  for (const char c : digits) {
    const std::size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;  // "=" inside the text lands here too
    bits = bits << 6 | value;
    if (++count % 4 == 0) {
      for (int shift = 16; shift >= 0; shift -= 8) bytes += static_cast<char>((bits >> shift) & 0xFF);
      bits = 0;
    }
  }
  // A last group of 2 or 3 characters carries 1 or 2 bytes in its high bits.
  if (count % 4 == 2) bytes += static_cast<char>((bits >> 4) & 0xFF);
  if (count % 4 == 3) {
    bytes += static_cast<char>((bits >> 10) & 0xFF);
    bytes += static_cast<char>((bits >> 2) & 0xFF);
  }
  return bytes;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsBasic(std::string_view word) {
  if (word.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    if ((word[i] | 0x20) != "basic"[i]) return false;
  }
  return true;
}

// The pair that decoded text presents: split at the first ":".
void CheckPair(const tavro::net::BasicCredentials& credentials, std::string_view decoded) {
  const std::size_t colon = decoded.find(':');
  FUZZ_CHECK(credentials.UserName == decoded.substr(0, colon), "the user name is the text before the first \":\"");
  const std::string_view password = colon == std::string_view::npos ? std::string_view{} : decoded.substr(colon + 1);
  FUZZ_CHECK(credentials.Password == password, "the password is everything after the first \":\"");
}

void CheckAuthorization(std::string_view value) {
  const tavro::net::Authorization parsed = tavro::net::ParseAuthorization(value);
  const std::string_view trimmed = Trim(value);
  if (trimmed.empty()) {
    FUZZ_CHECK(parsed.Scheme == tavro::net::AuthorizationScheme::kNone, "an empty value is no credentials");
    FUZZ_CHECK(!parsed.Credentials.Presented, "an empty value presents nothing");
    return;
  }
  std::size_t word_end = 0;
  while (word_end < trimmed.size() && !IsBlank(trimmed[word_end])) ++word_end;
  if (!IsBasic(trimmed.substr(0, word_end))) {
    FUZZ_CHECK(parsed.Scheme == tavro::net::AuthorizationScheme::kOther, "another first word is another scheme");
    FUZZ_CHECK(!parsed.Credentials.Presented && parsed.Credentials.UserName.empty() &&
                   parsed.Credentials.Password.empty(),
               "another scheme presents no credentials");
    return;
  }
  FUZZ_CHECK(parsed.Scheme == tavro::net::AuthorizationScheme::kBasic, "Basic is matched in any letter case");
  FUZZ_CHECK(parsed.Credentials.Presented, "a Basic header presents credentials");
  const std::optional<std::string> decoded = ReferenceDecode(Trim(trimmed.substr(word_end)));
  FUZZ_CHECK(parsed.Credentials.Malformed == !decoded, "credentials are malformed exactly when they do not decode");
  if (decoded) CheckPair(parsed.Credentials, *decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  FUZZ_CHECK(tavro::net::DecodeBase64(input) == ReferenceDecode(input),
             "Base64 text decodes as the alphabet says, and only well-formed text does");
  CheckAuthorization(input);

  const std::string encoded = Encode(input);
  FUZZ_CHECK(tavro::net::DecodeBase64(encoded) == std::string(input), "encoded bytes decode to themselves");
  const std::string unpadded = encoded.substr(0, encoded.find('='));
  FUZZ_CHECK(tavro::net::DecodeBase64(unpadded) == std::string(input), "padding may be left out");
  for (const std::string& header : {"Basic " + encoded, "bAsIc \t" + unpadded + " "}) {
    const tavro::net::Authorization parsed = tavro::net::ParseAuthorization(header);
    FUZZ_CHECK(parsed.Scheme == tavro::net::AuthorizationScheme::kBasic && !parsed.Credentials.Malformed,
               "encoded credentials are read as Basic");
    CheckPair(parsed.Credentials, input);
  }
  return 0;
}
