// GetToken and GetTokenCount with any delimiter (the first input byte) on any
// text (the rest), against the plain writing of the rule in
// reference_tokens.h: the same count, the same token at every index, and past
// the end all tokens joined, each followed by CR LF.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/reference_tokens.h"
#include "util/tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char delimiter = static_cast<char>(data[0]);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string escaped = tavro::EscapeText(text);
  FUZZ_CHECK(escaped == tavro::fuzz::ReferenceEscape(text), "EscapeText follows the rule");
  FUZZ_CHECK(tavro::UnescapeText(text) == tavro::fuzz::ReferenceUnescape(text), "UnescapeText follows the rule");
  const std::vector<std::string> expected = tavro::fuzz::ReferenceSplit(escaped, delimiter);
  FUZZ_CHECK(tavro::SplitTokens(escaped, delimiter) == expected, "SplitTokens follows the rule");

  const int count = tavro::GetTokenCount(text, delimiter);
  FUZZ_CHECK(count >= 0, "the count is never negative");
  FUZZ_CHECK(static_cast<std::size_t>(count) == expected.size(), "the count is the number of tokens");

  std::string joined;
  for (int i = 0; i < count; ++i) {
    const std::string token = tavro::GetToken(text, i, delimiter);
    FUZZ_CHECK(token == tavro::fuzz::ReferenceUnescape(expected[static_cast<std::size_t>(i)]),
               "the token at an index below the count is that token, unescaped");
    joined += token + "\r\n";
  }
  const std::string past_end = tavro::GetToken(text, count, delimiter);
  FUZZ_CHECK(past_end == tavro::fuzz::ReferenceGetToken(text, count, delimiter),
             "past the end, the tokens are joined and then unescaped");
  FUZZ_CHECK(past_end == joined, "past the end, every token followed by CR LF");
  FUZZ_CHECK(tavro::GetToken(text, INT_MAX, delimiter) == joined, "any index past the end gives the same");
  return 0;
}
