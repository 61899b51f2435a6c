// A second, deliberately plain writing of the token rule (escape, split,
// unescape), with positions counted from 1 as in the rule's own description.
// The fuzzers compare the real token functions and the MAC text parser with
// it; it shares no code with util/tokens.cpp.
#pragma once

#include <string>
#include <vector>

namespace tavro::fuzz {

// Spaces to "@SP@", then CR LF pairs to "@CRLF@".
std::string ReferenceEscape(const std::string& text);

// "@SP@" to a space, then "@CRLF@" to CR LF, then "@COMMA@" to a comma.
std::string ReferenceUnescape(const std::string& text);

// The splitting rule on already escaped text: blanks (0x00-0x20) separate,
// at most one delimiter is consumed between tokens, a token opening with a
// double quote runs to the next lone double quote.
std::vector<std::string> ReferenceSplit(const std::string& escaped, char delimiter);

// GetToken as described: the unescaped token at `index`, or all tokens each
// followed by CR LF, unescaped, when `index` is at or past the count.
std::string ReferenceGetToken(const std::string& text, int index, char delimiter);

}  // namespace tavro::fuzz
