/*
 * Cuts the commands that tests run out of README.md. ReadmeCommands and ReadmeInlineCommand narrow
 * the file to one section, search its prose and throw when nothing matches. The scans flip a flag
 * at each fence line, so they must start outside a code block.
 */
#include "tests/packaging/readme.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "tests/packaging/text_file.h"

namespace tavro::test {
namespace {

// The level of a Markdown heading line ("## x" is 2), 0 for other lines.
std::size_t HeadingLevel(const std::string& line) {
  // "##" alone and "##x" both give 0, since a space must follow the hashes.
  const std::size_t hashes = line.find_first_not_of('#');
  if (hashes == 0 || hashes == std::string::npos || line[hashes] != ' ') return 0;
  return hashes;
}

bool Fence(const std::string& line) { return line.rfind("```", 0) == 0; }

}  // namespace

Lines ReadmeLines() { return FileLines(std::filesystem::path(TAVRO_SOURCE_DIR) / "README.md"); }

Lines Section(const Lines& lines, const std::string& heading) {
  const auto begin = std::find(lines.begin(), lines.end(), heading);
  if (begin == lines.end()) return {};
  // A `heading` without hashes has level 0, and the section then runs to the last line.
  const std::size_t level = HeadingLevel(heading);
  bool fenced = false;
  auto end = begin + 1;
  for (; end != lines.end(); ++end) {
    if (Fence(*end)) fenced = !fenced;
    // Inside a fence, a shell comment such as "# install" would otherwise pass for a level 1
    // heading and cut the section short.
    const std::size_t other = fenced ? 0 : HeadingLevel(*end);
    if (other != 0 && other <= level) break;
  }
  return Lines(begin, end);
}

std::vector<Lines> CodeBlocks(const Lines& lines, const std::string& language) {
  std::vector<Lines> blocks;
  bool inside = false;
  bool wanted = false;
  for (const std::string& line : lines) {
    if (Fence(line)) {
      if (!inside) {
        // The rest of the fence line must equal `language` exactly, so "```sh" does not match
        // "bash" or an empty name.
        wanted = line.substr(3) == language;
        if (wanted) blocks.emplace_back();
      }
      inside = !inside;
      continue;
    }
    if (inside && wanted) blocks.back().push_back(line);
  }
  return blocks;
}

Lines ReadmeCommands(const std::string& heading, const std::string& lead_in, const std::string& language) {
  const Lines section = Section(ReadmeLines(), heading);
  bool fenced = false;
  for (auto line = section.begin(); line != section.end(); ++line) {
    if (Fence(*line)) fenced = !fenced;
    if (fenced || line->find(lead_in) == std::string::npos) continue;
    // The slice starts at a prose line, outside any fence, as CodeBlocks expects.
    const std::vector<Lines> blocks = CodeBlocks(Lines(line, section.end()), language);
    if (!blocks.empty()) return blocks.front();
  }
  throw std::runtime_error("README.md, " + heading + ": no " + language + " block after \"" + lead_in + "\"");
}

std::string ReadmeInlineCommand(const std::string& heading, const std::string& start) {
  bool fenced = false;
  for (const std::string& line : Section(ReadmeLines(), heading)) {
    if (Fence(line)) fenced = !fenced;
    if (fenced) continue;
    for (std::size_t at = line.find('`' + start); at != std::string::npos; at = line.find('`' + start, at + 1)) {
      // For "`ss -t`" at 0, `end` is 6 and the five characters between are returned.
      const std::size_t end = line.find('`', at + 1);
      if (end != std::string::npos) return line.substr(at + 1, end - at - 1);
    }
  }
  throw std::runtime_error("README.md, " + heading + ": no `" + start + "...` on one line");
}

std::string Joined(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

void WriteLines(const std::filesystem::path& path, const Lines& lines) {
  std::ofstream out(path);
  out << Joined(lines);
  // The flush brings out write errors that the destructor would drop; a file that did not open
  // fails here too.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tavro::test
