// The README as the tests that follow it read it: its sections and the
// commands in their code blocks, word for word, so that what a test runs is
// what a reader copies.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavro::test {

using Lines = std::vector<std::string>;

// README.md of the sources, line by line.
Lines ReadmeLines();

// The lines of `lines` from the line `heading` ("## Service") up to the next
// heading of that level or a higher one; none when no line is `heading`.
Lines Section(const Lines& lines, const std::string& heading);

// The fenced code blocks of `lines` whose fence names `language` ("sh"), in
// order, each without its fences.
std::vector<Lines> CodeBlocks(const Lines& lines, const std::string& language);

// The first code block in `language` of the README section `heading` that
// comes after a prose line holding `lead_in` (a few words of the sentence
// that introduces it); throws std::runtime_error when there is none, so that
// a test names the block it looked for.
Lines ReadmeCommands(const std::string& heading, const std::string& lead_in, const std::string& language = "sh");

// The first command in backquotes in the prose of the README section
// `heading` that starts with `start` ("sudo ss -tlpn"), as printed; throws
// std::runtime_error when there is none.
std::string ReadmeInlineCommand(const std::string& heading, const std::string& start);

// `lines` joined, each ended by "\n": a script for a shell.
std::string Joined(const Lines& lines);

// Writes `lines` as the text file `path`.
void WriteLines(const std::filesystem::path& path, const Lines& lines);

}  // namespace tavro::test
