// ParseMacAddress on any text, against a plain reading of the MAC text rule:
// ":" and "-" become ",", the text is split by the token rule (no escapes),
// and token i is a hexadecimal number of at most 16 significant digits whose
// low byte is byte i. The outcome must match exactly: the bytes, or
// ConversionError naming the first bad token, or std::invalid_argument for more
// than six tokens (all of them valid). No other exception may come out, and
// whatever is returned formats to 17 characters and parses back to itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/mac_address.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/reference_tokens.h"

namespace {

struct Outcome {
  enum Kind { kBytes, kConvertError, kTooManyParts } What = kBytes;
  tavro::MacAddress Bytes{};
  std::string Message;  // for kConvertError
};

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The low byte of a hexadecimal token: its last two digits.
std::optional<std::uint8_t> HexToken(const std::string& token) {
  if (token.empty()) return std::nullopt;
  for (char c : token) {
    if (DigitValue(c) < 0) return std::nullopt;
  }
  const std::size_t significant = token.size() - std::min(token.size(), token.find_first_not_of('0'));
  if (significant > 16) return std::nullopt;
  const int low = DigitValue(token.back());
  const int high = token.size() >= 2 ? DigitValue(token[token.size() - 2]) : 0;
  return static_cast<std::uint8_t>(high * 16 + low);
}

Outcome ExpectedOutcome(std::string text) {
  std::replace(text.begin(), text.end(), ':', '-');
  std::replace(text.begin(), text.end(), '-', ',');
  const std::vector<std::string> tokens = tavro::fuzz::ReferenceSplit(text, ',');
  Outcome outcome;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::optional<std::uint8_t> byte = HexToken(tokens[i]);
    if (!byte) return {Outcome::kConvertError, {}, "\"$" + tokens[i] + "\" is an invalid integer"};
    if (i < outcome.Bytes.size()) outcome.Bytes[i] = *byte;
  }
  if (tokens.size() > outcome.Bytes.size()) outcome.What = Outcome::kTooManyParts;
  return outcome;
}

bool IsFormatted(const std::string& text) {
  if (text.size() != 17) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool ok = i % 3 == 2 ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Outcome expected = ExpectedOutcome(text);
  try {
    const tavro::MacAddress mac = tavro::ParseMacAddress(text);
    FUZZ_CHECK(expected.What == Outcome::kBytes, "text that should be refused was accepted");
    FUZZ_CHECK(mac == expected.Bytes, "the bytes are the low bytes of the tokens in order");
    const std::string formatted = tavro::FormatMacAddress(mac);
    FUZZ_CHECK(IsFormatted(formatted), "the output form is six upper-case pairs joined by \"-\"");
    FUZZ_CHECK(tavro::ParseMacAddress(formatted) == mac, "the output form parses back to the same bytes");
  } catch (const tavro::ConversionError& error) {
    FUZZ_CHECK(expected.What == Outcome::kConvertError, "a conversion error for text that should pass");
    // what() is a C string: a token holding a NUL byte is cut there.
    FUZZ_CHECK(std::strcmp(expected.Message.c_str(), error.what()) == 0,
               "the conversion error names the first bad token");
  } catch (const std::invalid_argument&) {
    FUZZ_CHECK(expected.What == Outcome::kTooManyParts, "only more than six parts are refused as such");
  }
  return 0;
}
