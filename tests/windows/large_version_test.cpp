// The version reading in a program whose resource has file version
// 65535.32768.7.1 (large_version.rc).
#include <gtest/gtest.h>

#include "util/platform.h"
#include "util/version.h"

namespace tavro {
namespace {

TEST(ReadFileVersion, TakesEachNumberFromItsHalfOfTheTwoWords) {
  const platform::FileVersion version = platform::ReadFileVersion();
  EXPECT_EQ(version.Major, 65535);
  EXPECT_EQ(version.Minor, 32768);
  EXPECT_EQ(version.Release, 7);
  EXPECT_EQ(version.Build, 1);
}

TEST(GetVersionString, PrintsLargeNumbersUnsigned) {
  EXPECT_EQ(GetVersionString(), "65535.32768.7.1");
  EXPECT_EQ(ProgramTitle(), "windows_large_version_tests v65535.32768.7.1");
}

}  // namespace
}  // namespace tavro
