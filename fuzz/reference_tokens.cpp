/*
 * Text is cut by one forward scan, with the other functions layered around it. ReferenceGetToken
 * escapes before splitting and unescapes last, so spaces and CR LF pairs cross the split as
 * markers and separate nothing. No state outlives a call.
 */
#include "fuzz/reference_tokens.h"

#include <cstddef>

namespace tavro::fuzz {
namespace {

constexpr char kQuote = '"';

bool Blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// One pass of a replacement: left to right, non-overlapping, inserted text is
// not looked at again.
std::string Replace(const std::string& text, const std::string& from, const std::string& to) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // `from` must not be empty: it would match everywhere and i would never advance.
    if (text.compare(i, from.size(), from) == 0) {
      out += to;
      i += from.size();
    } else {
      out += text[i];
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string ReferenceEscape(const std::string& text) { return Replace(Replace(text, " ", "@SP@"), "\r\n", "@CRLF@"); }

std::string ReferenceUnescape(const std::string& text) {
  // The order matters where markers share an "@": "@CRLF@SP@" becomes "@CRLF " and no longer holds
  // a CR LF marker.
  return Replace(Replace(Replace(text, "@SP@", " "), "@CRLF@", "\r\n"), "@COMMA@", ",");
}

std::vector<std::string> ReferenceSplit(const std::string& e, char delimiter) {
  const std::size_t n = e.size();
  // Positions p run from 1 to n; at(p) is the character at position p.
  const auto at = [&e](std::size_t p) { return e[p - 1]; };
  std::vector<std::string> tokens;
  bool not_first = false;
  std::size_t p = 1;
  while (p <= n) {
    if (not_first && at(p) == delimiter) p += 1;
    while (p <= n && Blank(at(p))) p += 1;
    if (p <= n) {
      if (at(p) == kQuote) {
        // q steps over a doubled quote in one go: for "a""b" it runs 2, 3, 5, 6 and the token is
        // a"b. Without a closing quote it ends at n + 1.
        std::size_t q = p + 1;
        while (q <= n && (at(q) != kQuote || (q + 1 <= n && at(q + 1) == kQuote))) q += at(q) == kQuote ? 2 : 1;
        // Positions p + 1 .. q - 1, doubled quotes made single.
        tokens.push_back(Replace(e.substr(p, q - p - 1), "\"\"", "\""));
        p = q + 1;
      } else {
        const std::size_t start = p;
        while (p <= n && !Blank(at(p)) && at(p) != delimiter) p += 1;
        tokens.push_back(e.substr(start - 1, p - start));
      }
    } else if (not_first) {
      // Reached when only blanks, or nothing, follow a delimiter: "a," gives "a" and an empty
      // token.
      tokens.emplace_back();
    }
    while (p <= n && Blank(at(p))) p += 1;
    not_first = true;
  }
  return tokens;
}

std::string ReferenceGetToken(const std::string& text, int index, char delimiter) {
  const std::vector<std::string> tokens = ReferenceSplit(ReferenceEscape(text), delimiter);
  if (index < static_cast<int>(tokens.size())) return ReferenceUnescape(tokens[static_cast<std::size_t>(index)]);
  std::string joined;
  for (const std::string& token : tokens) joined += token + "\r\n";
  return ReferenceUnescape(joined);
}

}  // namespace tavro::fuzz
