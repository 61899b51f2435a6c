/*
 * Matches and rewrites text with std::regex, compiling the pattern anew on each call; a malformed
 * pattern throws std::regex_error.
 */
#include "tests/support/text_pattern.h"

#include <regex>

namespace tavro::test {

bool MatchesWhole(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

std::string ReplaceEvery(const std::string& text, const std::string& pattern, const std::string& replacement) {
  return std::regex_replace(text, std::regex(pattern), replacement);
}

}  // namespace tavro::test
