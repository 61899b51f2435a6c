/*
 * Splits a file with getline, so blank lines stay and an unterminated last line counts.
 */
#include "tests/packaging/text_file.h"

#include <fstream>

namespace tavro::test {

std::vector<std::string> FileLines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace tavro::test
