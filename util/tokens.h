// Token splitting with escapes: the rule shared by the credentials option and
// the HTTP request path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// The token of `text` at `index` (0-based) when split at `delimiter`, with its
// escapes restored. An index at or past the number of tokens gives all tokens
// joined, each followed by CR LF ("" when there are none).
std::string GetToken(std::string_view text, int index, char delimiter);

// The number of tokens of `text` when split at `delimiter`.
int GetTokenCount(std::string_view text, char delimiter);

// Spaces become "@SP@", then CR LF pairs become "@CRLF@", so that both survive
// the splitting rule, which treats them as blanks.
std::string EscapeText(std::string_view text);

// "@SP@" becomes a space, then "@CRLF@" CR LF, then "@COMMA@" a comma.
std::string UnescapeText(std::string_view text);

// The splitting rule itself, on already escaped text. Blanks (0x00-0x20)
// separate like the delimiter; a token that starts with a double quote runs to
// the next lone double quote, "" inside it standing for one quote. Exposed for
// tests and for the MAC text parser, which splits the same way.
std::vector<std::string> SplitTokens(std::string_view escaped, char delimiter);

}  // namespace tavro
