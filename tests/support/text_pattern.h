// Regular expressions for checks of texts whose parts vary (dates, addresses
// in messages). std::regex is instantiated here, once for all test programs:
// in each test source that used it, that took about three seconds of compile
// time.
#pragma once

#include <string>

namespace tavro::test {

// True when `pattern` (ECMAScript syntax) matches the whole of `text`.
bool MatchesWhole(const std::string& text, const std::string& pattern);

// `text` with every match of `pattern` replaced by `replacement`.
std::string ReplaceEvery(const std::string& text, const std::string& pattern, const std::string& replacement);

}  // namespace tavro::test
