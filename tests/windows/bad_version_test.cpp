// The version reading in a program whose version resource is there but holds
// no file version (bad_version.rc).
#include <gtest/gtest.h>

#include <stdexcept>

#include "util/version.h"

namespace tavro {
namespace {

TEST(GetVersionString, FailsOnAResourceWithoutFileVersion) {
  try {
    GetVersionString();
    FAIL() << "expected an error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Resource \"1\" holds no file version");
  }
}

}  // namespace
}  // namespace tavro
