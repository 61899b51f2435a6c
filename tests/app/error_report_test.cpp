// The two lines that report an error which ends the run, and the cut of the
// whole report to 255 characters (the line break counts as one).
#include "app/error_report.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tavro {
namespace {

constexpr std::size_t kLimit = 255;

// "Exception at " + 16 hex digits + ": " + "runtime_error" + ":" is 45
// characters, which leaves 255 - 45 - 1 = 209 for the message.
constexpr std::size_t kRoom = 209;

// One message and the second line expected for it. The name becomes part of the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct MessageCase {
  std::string name;
  std::string message;
  std::string reported;
};

// GoogleTest finds this by argument type and prints the short name instead of messages of some 200
// characters.
void PrintTo(const MessageCase& message_case, std::ostream* out) { *out << message_case.name; }

class ErrorReportMessage : public ::testing::TestWithParam<MessageCase> {};

// The hex digits of the first line are left unchecked; its length and both ends are pinned
// instead. The table then walks the message across the limit: 208 characters plus the added full
// stop fill the room of 209, while 209 characters leave the added stop no place and it is cut.
TEST_P(ErrorReportMessage, FollowsTheFirstLineWithinTheLimit) {
  const std::runtime_error error(GetParam().message);
  const std::vector<std::string> lines = ErrorReportLines(error);
  // An ASSERT, because the checks below index both lines and must not run with fewer.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 45u) << lines[0];
  EXPECT_TRUE(lines[0].starts_with("Exception at ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(": runtime_error:")) << lines[0];
  EXPECT_EQ(lines[1], GetParam().reported);
  // The 1 is the line break: the longest case gives 45 + 1 + 209 = 255.
  EXPECT_LE(lines[0].size() + 1 + lines[1].size(), kLimit);
}

// Each side of the cut, with and without the full stop that is added.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorReportMessage,
    ::testing::Values(MessageCase{"Empty", "", "."}, MessageCase{"FullStopKept", "Done.", "Done."},
                      MessageCase{"FullStopAdded", "Done", "Done."},
                      MessageCase{"FitsWithItsAddedStop", std::string(kRoom - 1, 'm'),
                                  std::string(kRoom - 1, 'm') + "."},
                      MessageCase{"AddedStopIsCut", std::string(kRoom, 'm'), std::string(kRoom, 'm')},
                      MessageCase{"FitsExactly", std::string(kRoom - 1, 'm') + ".", std::string(kRoom - 1, 'm') + "."},
                      MessageCase{"OneOverIsCut", std::string(kRoom, 'm') + ".", std::string(kRoom, 'm')}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// Type names of 222 and 223 characters make the first line 254 and 255
// characters long.
struct Exxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Only the name's length matters. The text around it takes 13 + 16 + 2 + 1 = 32 characters, so 223
// more give 255. The inherited constructors let the tests pass a message.
struct Exxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx : std::runtime_error {
  using std::runtime_error::runtime_error;
};
using NearLimitError = Exxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx;
using AtLimitError = Exxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx;

// The first line's 254 characters and the line break use up all 255. The second line is still
// returned, but empty: neither the message nor its added full stop has room.
TEST(ErrorReport, AFirstLineJustUnderTheLimitLeavesNoRoomForTheMessage) {
  const std::vector<std::string> lines = ErrorReportLines(NearLimitError("message"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), kLimit - 1);
  EXPECT_EQ(lines[1], "");
}

// With 255 characters in the first line even the line break no longer fits, so the message line is
// left out altogether instead of being returned empty. The closing colon is the last character
// that fits.
TEST(ErrorReport, AFirstLineAtTheLimitIsTheWholeReport) {
  const std::vector<std::string> lines = ErrorReportLines(AtLimitError("message"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), kLimit);
  EXPECT_TRUE(lines[0].ends_with(":")) << lines[0];
}

// One type lives in std and the other in an unnamed namespace inside tavro, so a qualifier left in
// front of either name fails the comparison.
TEST(ErrorReport, TypeNameHasNoNamespaces) {
  EXPECT_EQ(ErrorTypeName(std::runtime_error("x")), "runtime_error");
  // Also pins the length that the 254-character test relies on: 1 + 221 = 222.
  EXPECT_EQ(ErrorTypeName(NearLimitError("x")), "E" + std::string(221, 'x'));
}

}  // namespace
}  // namespace tavro
