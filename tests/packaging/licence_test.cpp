// The licence as each reader finds it: LICENSE at the root for people, the
// machine-readable copyright file that the package installs for Debian's
// tools, and the package's changelog, whose newest entry is this release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/packaging/text_file.h"

namespace tavro::test {
namespace {

using Lines = std::vector<std::string>;

// One paragraph of a Debian control-style file: each field's value, the
// continuation lines unfolded (" ." stands for an empty line).
using Paragraph = std::map<std::string, Lines>;

std::vector<Paragraph> Paragraphs(const Lines& lines) {
  std::vector<Paragraph> paragraphs;
  std::string field;
  bool open = false;
  for (const std::string& line : lines) {
    if (line.empty()) {
      open = false;
      continue;
    }
    if (!open) paragraphs.emplace_back();
    open = true;
    if (line[0] == ' ') {
      paragraphs.back()[field].push_back(line == " ." ? "" : line.substr(1));
      continue;
    }
    const std::size_t colon = line.find(':');
    field = line.substr(0, colon);
    std::string first = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (!first.empty() && first[0] == ' ') first.erase(0, 1);
    paragraphs.back()[field].push_back(first);
  }
  return paragraphs;
}

const std::string kSourceFolder = TAVRO_SOURCE_DIR;

TEST(Licence, LicenseFileIsTheMitLicenceOfTheAuthors) {
  const Lines licence = FileLines(kSourceFolder + "/LICENSE");
  ASSERT_GE(licence.size(), 5u);
  EXPECT_EQ(licence[0], "MIT License");
  EXPECT_THAT(licence[2], ::testing::MatchesRegex("Copyright \\(c\\) [0-9]{4} The TavroCtl authors"));
  EXPECT_THAT(licence[4], ::testing::StartsWith("Permission is hereby granted, free of charge"));
}

TEST(Licence, CopyrightFileIsMachineReadableAndQuotesLicense) {
  const std::vector<Paragraph> paragraphs = Paragraphs(FileLines(kSourceFolder + "/packaging/copyright"));
  ASSERT_EQ(paragraphs.size(), 3u);
  EXPECT_EQ(paragraphs[0].at("Format"), Lines{"https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"});
  EXPECT_EQ(paragraphs[0].at("Upstream-Name"), Lines{"TavroCtl"});

  // The one file paragraph covers everything, by the holder that LICENSE names.
  const Lines licence = FileLines(kSourceFolder + "/LICENSE");
  ASSERT_GE(licence.size(), 5u);
  EXPECT_EQ(paragraphs[1].at("Files"), Lines{"*"});
  EXPECT_EQ("Copyright (c) " + paragraphs[1].at("Copyright").at(0), licence[2]);
  EXPECT_EQ(paragraphs[1].at("License"), Lines{"Expat"});

  // Expat is Debian's name of the MIT licence; its text is LICENSE's, word for word.
  const Lines& text = paragraphs[2].at("License");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text[0], "Expat");
  EXPECT_EQ(Lines(text.begin() + 1, text.end()), Lines(licence.begin() + 4, licence.end()));
}

TEST(Licence, ChangelogsNewestEntryIsThisRelease) {
  const Lines changelog = FileLines(kSourceFolder + "/packaging/changelog");
  ASSERT_FALSE(changelog.empty());
  EXPECT_THAT(changelog[0], ::testing::StartsWith("tavroctl (" TAVRO_RELEASE_VERSION ") "));
  // The entry ends with its maintainer line: " -- name <address>  RFC 5322 date".
  std::size_t end = 1;
  while (end < changelog.size() && changelog[end].rfind(" -- ", 0) != 0) ++end;
  ASSERT_LT(end, changelog.size()) << "no maintainer line";
  EXPECT_THAT(changelog[end],
              ::testing::MatchesRegex(" -- TavroCtl maintainers <maintainers@tavroctl.example.org>  "
                                      "[A-Z][a-z][a-z], [0-9]{2} [A-Z][a-z][a-z] [0-9]{4} "
                                      "[0-9]{2}:[0-9]{2}:[0-9]{2} \\+0000"));
}

}  // namespace
}  // namespace tavro::test
