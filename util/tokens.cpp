#include "util/tokens.h"

namespace tavro {
namespace {

constexpr char kQuote = '"';

// What the token functions skip around a token: the space and every control
// character.
bool IsSpaceOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Replaces every non-overlapping occurrence of `from`, scanning left to right;
// inserted text is not scanned again.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

std::size_t SkipSpaceAndControls(std::string_view text, std::size_t pos) {
  while (pos < text.size() && IsSpaceOrControl(text[pos])) ++pos;
  return pos;
}

// Reads a quoted token starting at the opening quote; returns the position
// just past its closing quote (or past the end when the quote is unclosed).
std::size_t ReadQuoted(std::string_view text, std::size_t open, std::string& token) {
  std::size_t q = open + 1;
  while (q < text.size()) {
    if (text[q] != kQuote) {
      token.push_back(text[q++]);
    } else if (q + 1 < text.size() && text[q + 1] == kQuote) {
      token.push_back(kQuote);
      q += 2;
    } else {
      break;
    }
  }
  return q + 1;
}

}  // namespace

std::string EscapeText(std::string_view text) {
  return ReplaceAll(ReplaceAll(text, " ", "@SP@"), "\r\n", "@CRLF@");
}

std::string UnescapeText(std::string_view text) {
  return ReplaceAll(ReplaceAll(ReplaceAll(text, "@SP@", " "), "@CRLF@", "\r\n"), "@COMMA@", ",");
}

std::vector<std::string> SplitTokens(std::string_view text, char delimiter) {
  std::vector<std::string> tokens;
  bool not_first = false;
  std::size_t p = 0;
  while (p < text.size()) {
    if (not_first && text[p] == delimiter) ++p;  // at most one delimiter
    p = SkipSpaceAndControls(text, p);
    if (p < text.size()) {
      std::string token;
      if (text[p] == kQuote) {
        p = ReadQuoted(text, p, token);
      } else {
        const std::size_t start = p;
        while (p < text.size() && !IsSpaceOrControl(text[p]) && text[p] != delimiter) ++p;
        token.assign(text.substr(start, p - start));
      }
      tokens.push_back(std::move(token));
    } else if (not_first) {
      tokens.emplace_back();  // a trailing delimiter leaves an empty last token
    }
    p = SkipSpaceAndControls(text, p);
    not_first = true;
  }
  return tokens;
}

std::string GetToken(std::string_view text, int index, char delimiter) {
  const std::vector<std::string> tokens = SplitTokens(EscapeText(text), delimiter);
  if (index >= 0 && static_cast<std::size_t>(index) < tokens.size()) {
    return UnescapeText(tokens[static_cast<std::size_t>(index)]);
  }
  std::string joined;
  for (const std::string& token : tokens) {
    joined += token;
    joined += "\r\n";
  }
  return UnescapeText(joined);
}

int GetTokenCount(std::string_view text, char delimiter) {
  return static_cast<int>(SplitTokens(EscapeText(text), delimiter).size());
}

}  // namespace tavro
