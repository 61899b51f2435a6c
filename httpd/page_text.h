// The server's pages: their content type, and lines joined the way every
// multi-line text of the program is, with CR LF after each line.
#pragma once

#include <initializer_list>
#include <string>

namespace tavro {

// The content type of every body the server writes: the pages and the
// command answers.
inline constexpr const char* kTextContentType = "text/html; charset=ISO-8859-1";

// The placeholder the pages show, and test for, while no MAC address is known.
inline constexpr const char* kMacPlaceholder = "MacAddress";

inline std::string JoinLines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace tavro
