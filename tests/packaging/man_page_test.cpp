// The man page: clean for mandoc's checker, and it documents every option of
// the program and the sections users look for.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/packaging/command.h"
#include "tests/packaging/option_forms.h"

namespace tavro::test {
namespace {

// mandoc's ASCII output marks bold and underline by overstriking: "c\bc".
std::string WithoutOverstrike(const std::string& line) {
  std::string plain;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (i + 1 < line.size() && line[i + 1] == '\b') {
      ++i;
      continue;
    }
    plain += line[i];
  }
  return plain;
}

std::string Trimmed(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? "" : line.substr(first);
}

class ManPage : public ::testing::Test {
 protected:
  void SetUp() override {
    Mandoc = FindTool("mandoc");
    if (Mandoc.empty()) GTEST_SKIP() << "mandoc is not installed";
  }

  // The page as a reader sees it, one screen line per entry, 200 columns wide
  // so that no option line is broken.
  std::vector<std::string> Rendered() const {
    const CommandResult result = RunToEnd({Mandoc, "-T", "ascii", "-O", "width=200", TAVRO_MAN_PAGE_PATH});
    if (result.ExitCode != 0) throw std::runtime_error("mandoc failed: " + result.Text());
    std::vector<std::string> lines;
    for (const std::string& line : result.Lines) lines.push_back(WithoutOverstrike(line));
    return lines;
  }

  std::string Mandoc;
};

TEST_F(ManPage, PassesMandocLint) {
  // Warnings and worse; style hints about cross references depend on which
  // other pages this machine has.
  const CommandResult result = RunToEnd({Mandoc, "-T", "lint", "-W", "warning", TAVRO_MAN_PAGE_PATH});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Text(), "");
}

TEST_F(ManPage, ListsEveryOptionWithItsShortAndLongForm) {
  const std::vector<std::string> lines = Rendered();
  for (const OptionForm& option : ProgramOptions()) {
    // An entry of the option list: "-t sec, --timeout=sec" or "-s, --scan";
    // "--host=address" or "--all" for an option without a letter.
    const std::string starts = option.HasShort() ? option.Short() + (option.TakesValue ? " " : ",") : option.Long();
    const std::string long_form = option.HasShort() ? ", " + option.Long() : option.Long();
    const bool listed = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      const std::string text = Trimmed(line);
      // "--all" and its text on one line, but not a longer name.
      const std::size_t end = option.Long().size();
      const bool whole = option.HasShort() || option.TakesValue || text.size() == end || text[end] == ' ';
      return text.rfind(starts, 0) == 0 && text.find(long_form) != std::string::npos && whole;
    });
    EXPECT_TRUE(listed) << "no entry for " << option.Short() << " / " << option.Long();
  }
}

TEST_F(ManPage, HasTheSectionsUsersLookFor) {
  const std::vector<std::string> lines = Rendered();
  for (const std::string heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "HTTP INTERFACE", "SERVICE",
                                    "NETWORK NOTES", "FILES", "EXIT STATUS", "EXAMPLES"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), heading), lines.end()) << "no section " << heading;
  }
}

TEST_F(ManPage, FooterNamesTheProgramAndItsVersion) {
  // Without a name, man shows the operating system of the machine that built the page.
  const std::vector<std::string> lines = Rendered();
  ASSERT_FALSE(lines.empty());
  const std::string footer = "TavroCtl " TAVRO_PROJECT_VERSION;
  EXPECT_EQ(lines.back().rfind(footer, 0), 0u) << lines.back();
}

TEST_F(ManPage, DocumentsEveryHttpPath) {
  const std::vector<std::string> lines = Rendered();
  // An entry of the path list names one path or several, as "/on/MacAddress, /off/MacAddress".
  for (const std::string path : {"/scan", "/on/MacAddress", "/off/MacAddress", "/mac", "/sockets", "/state/MacAddress"}) {
    const bool listed = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      const std::string text = Trimmed(line);
      return text.rfind("/", 0) == 0 && (text.rfind(path, 0) == 0 || text.find(", " + path) != std::string::npos);
    });
    EXPECT_TRUE(listed) << "no entry for " << path;
  }
}

}  // namespace
}  // namespace tavro::test
