#include "util/version.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(GetVersionString, ReadsTheProgramsVersionRecord) {
  EXPECT_EQ(GetVersionString(), "1.0.0.0");
  EXPECT_EQ(GetVersionString(), "1.0.0.0");  // read again, same answer
}

TEST(ProgramTitle, IsFileNameWithoutExtensionAndVersion) {
#ifdef _WIN32
  EXPECT_EQ(ProgramFileName(), "util_tests.exe");
#else
  EXPECT_EQ(ProgramFileName(), "util_tests");
#endif
  EXPECT_EQ(ProgramTitle(), "util_tests v1.0.0.0");
}

TEST(StripExtension, RemovesTheFirstOccurrenceOfTheLastDotPart) {
  EXPECT_EQ(StripExtension("TavroCtl.exe"), "TavroCtl");
  EXPECT_EQ(StripExtension("TavroCtl"), "TavroCtl");
  EXPECT_EQ(StripExtension("a.b.c"), "a.b");
  // The extension ".x" first occurs inside the name, so that one goes.
  EXPECT_EQ(StripExtension("a.xy.x"), "ay.x");
  EXPECT_EQ(StripExtension(".hidden"), "");
}

}  // namespace
}  // namespace tavro
