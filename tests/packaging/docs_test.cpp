// The documents at the project's root as their readers follow them: every
// link leads somewhere, the README starts with the user (a quick start, and
// no build or test command before the options), and the files and settings
// it names are the ones the release and the service have.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/packaging/text_file.h"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const fs::path kSource = TAVRO_SOURCE_DIR;
const std::vector<std::string> kDocuments = {"README.md", "HACKING.md", "RELEASING.md", "CHANGELOG.md", "SECURITY.md"};

// The lines outside fenced code blocks: links and headings live there.
Lines Prose(const Lines& lines) {
  Lines prose;
  bool fenced = false;
  for (const std::string& line : lines) {
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (!fenced) prose.push_back(line);
  }
  return prose;
}

// The anchor a Markdown renderer gives a heading: lower case, spaces turned
// into hyphens, every other character but letters, digits, '-' and '_' dropped.
std::string Anchor(const std::string& heading) {
  std::string anchor;
  for (const char c : heading) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_') anchor += static_cast<char>(std::tolower(u));
    if (c == ' ') anchor += '-';
  }
  return anchor;
}

std::set<std::string> Anchors(const fs::path& document) {
  std::set<std::string> anchors;
  for (const std::string& line : Prose(FileLines(document))) {
    const std::size_t text = line.find_first_not_of('#');
    if (text > 0 && text != std::string::npos && line[text] == ' ') anchors.insert(Anchor(line.substr(text + 1)));
  }
  return anchors;
}

// The targets of the inline links "[text](target)" of a line.
std::vector<std::string> LinkTargets(const std::string& line) {
  std::vector<std::string> targets;
  for (std::size_t at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
    const std::size_t end = line.find(')', at + 2);
    if (end != std::string::npos) targets.push_back(line.substr(at + 2, end - at - 2));
  }
  return targets;
}

bool External(const std::string& target) {
  return target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0 || target.rfind("mailto:", 0) == 0;
}

Lines Readme() { return FileLines(kSource / "README.md"); }

// The lines of `lines` from the line `heading` up to the next "## " heading;
// none when no line is `heading`.
Lines Section(const Lines& lines, const std::string& heading) {
  auto begin = std::find(lines.begin(), lines.end(), heading);
  if (begin == lines.end()) return {};
  auto end = std::find_if(begin + 1, lines.end(), [](const std::string& line) { return line.rfind("## ", 0) == 0; });
  return Lines(begin, end);
}

// Index of the first line that is `heading`; lines.size() when there is none.
std::size_t LineOf(const Lines& lines, const std::string& heading) {
  return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), heading) - lines.begin());
}

TEST(Documents, EveryLinkLeadsSomewhere) {
  for (const std::string& name : kDocuments) {
    const fs::path document = kSource / name;
    ASSERT_TRUE(fs::is_regular_file(document)) << name;
    for (const std::string& line : Prose(FileLines(document))) {
      for (const std::string& target : LinkTargets(line)) {
        if (External(target)) continue;
        const std::size_t hash = target.find('#');
        const fs::path file = hash == 0 ? document : kSource / target.substr(0, hash);
        EXPECT_TRUE(fs::exists(file)) << name << ": no " << file << " for the link " << target;
        if (hash == std::string::npos || !fs::is_regular_file(file)) continue;
        EXPECT_TRUE(Anchors(file).count(target.substr(hash + 1)))
            << name << ": " << file.filename() << " has no heading for the link " << target;
      }
    }
  }
}

TEST(Readme, OpensWithAQuickStartThatInstallsThePackage) {
  const Lines readme = Readme();
  const auto first_section = std::find_if(readme.begin(), readme.end(),
                                          [](const std::string& line) { return line.rfind("## ", 0) == 0; });
  ASSERT_NE(first_section, readme.end());
  EXPECT_EQ(*first_section, "## Quick start");
  // On the first screen of a terminal or a repository page.
  EXPECT_LT(first_section - readme.begin(), 24);
  const Lines section = Section(readme, "## Quick start");
  EXPECT_THAT(section, ::testing::Contains(::testing::HasSubstr("apt install ./tavroctl_")));
  EXPECT_THAT(section, ::testing::Contains(::testing::StartsWith("$ TavroCtl -s")));
  EXPECT_THAT(section, ::testing::Contains(::testing::StartsWith("$ TavroCtl -o ")));
}

TEST(Readme, ShowsNoBuildOrTestCommandBeforeTheOptions) {
  const Lines readme = Readme();
  const std::size_t usage = LineOf(readme, "## Usage");
  ASSERT_LT(usage, readme.size());
  for (std::size_t i = 0; i < usage; ++i) {
    for (const std::string word : {"scripts/", "cmake", "ctest", "cpack", "build/"}) {
      EXPECT_EQ(readme[i].find(word), std::string::npos) << "line " << i + 1 << ": " << readme[i];
    }
  }
}

TEST(Readme, KeepsTheTwoSetUpCommandsNearItsEnd) {
  const Lines readme = Readme();
  ASSERT_LT(LineOf(readme, "## From source"), readme.size());
  EXPECT_GT(LineOf(readme, "## From source"), LineOf(readme, "## Troubleshooting"));
  const Lines section = Section(readme, "## From source");
  for (const std::string command : {"scripts/run", "scripts/test"}) {
    EXPECT_THAT(section, ::testing::Contains(::testing::StartsWith(command))) << command;
    const fs::path script = kSource / command;
    EXPECT_EQ(fs::status(script).permissions() & fs::perms::owner_exec, fs::perms::owner_exec) << script;
  }
}

// Each release file the README names, "tavroctl_VERSION_ARCH.deb" or
// "TavroCtl-VERSION-...", carries the version that is built. A version is
// digits and dots, at least one of them.
TEST(Readme, NamesTheReleaseFilesOfThisVersion) {
  int named = 0;
  for (const std::string& line : Readme()) {
    for (const std::string prefix : {"tavroctl_", "TavroCtl-"}) {
      for (std::size_t at = line.find(prefix); at != std::string::npos; at = line.find(prefix, at + 1)) {
        const std::size_t version = at + prefix.size();
        const std::size_t end = line.find_first_not_of("0123456789.", version);
        const std::string text = line.substr(version, end - version);
        if (text.find('.') == std::string::npos) continue;
        EXPECT_EQ(text, TAVRO_PROJECT_VERSION) << line;
        ++named;
      }
    }
  }
  EXPECT_GT(named, 0) << "the README names no release file";
}

// The service's settings that the README and the man page name are the
// unit's, and the README's table lists every one of them.
TEST(Readme, NamesTheServiceSettingsOfTheUnit) {
  std::set<std::string> unit;
  for (const std::string& line : FileLines(kSource / "packaging/tavroctl.service.in")) {
    const std::string key = "Environment=";
    if (line.rfind(key, 0) == 0) unit.insert(line.substr(key.size(), line.find('=', key.size()) - key.size()));
  }
  ASSERT_FALSE(unit.empty());

  // Names such as TAVROCTL_PORT: "TAVRO", capitals and at least one '_'.
  const auto named_in = [](const Lines& lines) {
    std::set<std::string> names;
    for (const std::string& line : lines) {
      for (std::size_t at = line.find("TAVRO"); at != std::string::npos; at = line.find("TAVRO", at + 1)) {
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '_')) continue;
        std::size_t end = at;
        while (end < line.size() && (std::isupper(static_cast<unsigned char>(line[end])) || line[end] == '_')) ++end;
        const std::string name = line.substr(at, end - at);
        if (name.find('_') != std::string::npos) names.insert(name);
      }
    }
    return names;
  };
  for (const std::string& name : named_in(Readme())) EXPECT_TRUE(unit.count(name)) << "README: " << name;
  for (const std::string& name : named_in(FileLines(kSource / "packaging/TavroCtl.1"))) {
    EXPECT_TRUE(unit.count(name)) << "man page: " << name;
  }
  const std::set<std::string> in_service_section = named_in(Section(Readme(), "## Service"));
  for (const std::string& name : unit) EXPECT_TRUE(in_service_section.count(name)) << "not in the README: " << name;
}

}  // namespace
}  // namespace tavro::test
