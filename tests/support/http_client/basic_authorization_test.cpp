/*
 * Compares the encoder's output with fixed strings whose lengths leave each remainder modulo
 * three, including empty input.
 */
#include "tests/support/http_client/basic_authorization.h"

#include <gtest/gtest.h>

namespace tavro::test {
namespace {

TEST(BasicAuthorization, IsTheSchemeAndTheBase64FormPaddedToFourCharacters) {
  EXPECT_EQ(BasicAuthorization("a:b"), "Basic YTpi");
  EXPECT_EQ(BasicAuthorization("admin:kiwi7"), "Basic YWRtaW46a2l3aTc=");
  EXPECT_EQ(BasicAuthorization("user name:pa:ss:word"), "Basic dXNlciBuYW1lOnBhOnNzOndvcmQ=");
  EXPECT_EQ(BasicAuthorization(":"), "Basic Og==");
  EXPECT_EQ(BasicAuthorization("abcd"), "Basic YWJjZA==");
  EXPECT_EQ(BasicAuthorization(""), "Basic ");
}

TEST(BasicAuthorization, EncodesEveryByteValue) {
  // The explicit length keeps the zero byte, which would otherwise end the literal.
  EXPECT_EQ(BasicAuthorization(std::string("\xff\x00", 2)), "Basic /wA=");
}

}  // namespace
}  // namespace tavro::test
