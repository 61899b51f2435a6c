// Reads the text files that the packaging tests check: documents, unit and
// start script templates, installed files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavro::test {

// The lines of the file at `path`, without their line ends; empty when the
// file cannot be read.
std::vector<std::string> FileLines(const std::filesystem::path& path);

}  // namespace tavro::test
