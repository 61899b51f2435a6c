/*
 * Pins the exact text that HelpLines builds from a program file name and a title. One table holds
 * the whole expected text by line number; the first test compares every entry with it, and the
 * third takes its size to check a run with other arguments. The other two tests look at form: the
 * indent of continuation lines and the absence of line-end characters. Everything is addressed by
 * position, so inserting a help line means renumbering the entries after it and moving the literal
 * positions in the tests.
 */
#include "app/help_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/product.h"

namespace tavro {
namespace {

struct ExpectedLine {
  int Number;  // 1-based, as the lines are counted on screen
  std::string Text;
};

// The whole help text for the program file "TavroCtl.exe" of version 1.0.0.0.
std::vector<ExpectedLine> ExpectedLines() {
  return {
      {1, ""},
      {2, "TavroCtl v1.0.0.0"},
      {3, "\t\t\t\t\t\t\t" + std::string(kProductWebAddress)},
      {4, ""},
      {5, "Supported models:"},
      {6, "\tS20"},
      {7, ""},
      {8, ""},
      {9, "Usage:"},
      {10, "\tTavroCtl.exe [Options]"},
      {11, ""},
      {12, "Options:"},
      {13, "\t-s\t\t\tScans the WiFi socket"},
      {14, "\t-o MacAddress\t\tTurns the WiFi socket On"},
      {15, "\t-f MacAddress\t\tTurns the WiFi socket Off"},
      {16, "\t-p Port\t\t\tSpecifies the port to connect to on the WiFi"},
      {17, "\t\t\t\t  socket (default: 10000)"},
      {18, "\t-t Sec\t\t\tSpecifies the number of seconds to wait"},
      {19, "\t\t\t\t  for response (default: 15)"},
      {20, "\t-l Port\t\t\tListens for an incoming connection"},
      {21, "\t\t\t\t  \"-l 8080\" will open port 8080 for HTTP"},
      {22, "\t-a username:password\tUse HTTP basic authentication"},
      {23, "\t-q\t\t\tQuiet mode. Suppress all warning and messages"},
      {24, "\t-h\t\t\tPrints this help summary page"},
      {25, ""},
      {26, "Example:"},
      {27, "\tTavroCtl.exe -s"},
      {28, "\tTavroCtl.exe -o 7A-76-19-0B-94-28"},
      {29, "\tTavroCtl.exe -f 7A:76:19:0B:94:28 -t 30"},
      {30, "\tTavroCtl.exe -l 8080"},
      {31, "\tTavroCtl.exe -l 8080 -t 30 -a admin:kiwi7"},
  };
}

TEST(HelpLines, EveryLineIsExact) {
  const std::vector<std::string> lines = HelpLines("TavroCtl.exe", "TavroCtl v1.0.0.0");
  const std::vector<ExpectedLine> expected = ExpectedLines();
  // Stops the test on a length mismatch, because the loop below indexes by the table's numbers
  // without a bounds check.
  ASSERT_EQ(lines.size(), expected.size());
  for (const ExpectedLine& line : expected) {
    const std::size_t index = static_cast<std::size_t>(line.Number - 1);
    EXPECT_EQ(lines[index], line.Text) << "line " << line.Number;
  }
}

TEST(HelpLines, ContinuationLinesHaveFourTabsThenTwoSpaces) {
  const std::vector<std::string> lines = HelpLines("TavroCtl.exe", "TavroCtl v1.0.0.0");
  // 21 is the highest number read below, so index 20 must exist.
  ASSERT_GE(lines.size(), 21u);
  for (const int number : {17, 19, 21}) {
    const std::string& line = lines[static_cast<std::size_t>(number - 1)];
    // The prefix up to the first other character must match as a whole, so a fifth tab or a third
    // space fails too. A line of blanks only gives npos, and substr then returns all of it.
    const std::size_t text_start = line.find_first_not_of("\t ");
    EXPECT_EQ(line.substr(0, text_start), "\t\t\t\t  ") << "line " << number;
  }
}

TEST(HelpLines, ShowTheFileNameAsGivenAndTheTitleUntouched) {
  // A name without extension, and a title that does not derive from it: the
  // text uses each one where it belongs and alters neither.
  const std::vector<std::string> lines = HelpLines("tavroctl", "Other v2.3.4.5");
  ASSERT_EQ(lines.size(), ExpectedLines().size());
  EXPECT_EQ(lines[1], "Other v2.3.4.5");
  EXPECT_EQ(lines[9], "\ttavroctl [Options]");
  EXPECT_EQ(lines[26], "\ttavroctl -s");
  EXPECT_EQ(lines[27], "\ttavroctl -o 7A-76-19-0B-94-28");
  EXPECT_EQ(lines[28], "\ttavroctl -f 7A:76:19:0B:94:28 -t 30");
  EXPECT_EQ(lines[29], "\ttavroctl -l 8080");
  EXPECT_EQ(lines[30], "\ttavroctl -l 8080 -t 30 -a admin:kiwi7");
}

TEST(HelpLines, HoldNoLineEnds) {
  for (const std::string& line : HelpLines("TavroCtl.exe", "TavroCtl v1.0.0.0")) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tavro
