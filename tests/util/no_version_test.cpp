/*
 * Without a version record in the program, reading the version must throw, and so must
 * ProgramTitle, which includes it.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "util/version.h"

namespace tavro {
namespace {

TEST(GetVersionString, FailsWithoutAVersionRecord) {
  try {
    GetVersionString();
    FAIL() << "expected an error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Resource \"1\" not found");
  }
  EXPECT_THROW(ProgramTitle(), std::runtime_error);
}

}  // namespace
}  // namespace tavro
