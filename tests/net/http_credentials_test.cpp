/*
 * Runs tables of texts through DecodeBase64 and ParseAuthorization and compares each result with
 * the row's expected values. The first table settles which encodings are accepted and which
 * refused. The second builds on it: its rows check how a header value is split into scheme and
 * encoded text, and how the decoded text becomes a user name and password.
 */
#include <gtest/gtest.h>

#include "net/basic_credentials.h"

namespace tavro::net {
namespace {

// An empty Decoded is a successful result of no bytes, unlike nullptr. Being a C string, it ends
// at its first zero byte, so a row cannot expect decoded text that contains one.
struct Base64Case {
  const char* Encoded;
  const char* Decoded;  // nullptr: not valid Base64
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace as the
// struct. The quotes keep an empty text visible in a failure message.
void PrintTo(const Base64Case& c, std::ostream* out) { *out << '"' << c.Encoded << '"'; }

class DecodeBase64Test : public testing::TestWithParam<Base64Case> {};

TEST_P(DecodeBase64Test, DecodesOrRefuses) {
  const Base64Case& c = GetParam();
  const std::optional<std::string> decoded = DecodeBase64(c.Encoded);
  if (c.Decoded == nullptr) {
    EXPECT_FALSE(decoded.has_value()) << "decoded to " << decoded.value_or("");
  } else {
    // Ends the test on an empty optional, which must not be dereferenced below.
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, c.Decoded);
  }
}

// Each character carries six bits. "YQ" has 12, one byte with four bits over, so it decodes even
// without padding; a lone "Y" has 6, short of a byte. Padding may be missing altogether, but if
// present it must fill the group of four. "+/+/" uses the values 62 and 63 and gives bytes above
// 0x7F.
INSTANTIATE_TEST_SUITE_P(Texts, DecodeBase64Test,
                         testing::Values(Base64Case{"", ""}, Base64Case{"YQ==", "a"}, Base64Case{"YQ", "a"},
                                         Base64Case{"YWI=", "ab"}, Base64Case{"YWI", "ab"},
                                         Base64Case{"YWJj", "abc"}, Base64Case{"YTpiOmM=", "a:b:c"},
                                         Base64Case{"+/+/", "\xfb\xff\xbf"},
                                         Base64Case{"Y", nullptr},          // no encoding has this length
                                         Base64Case{"YQ=", nullptr},        // padding short of the group
                                         Base64Case{"Y===", nullptr},       // too much padding
                                         Base64Case{"YQ==YQ==", nullptr},   // padding inside
                                         Base64Case{"YW*j", nullptr},       // outside the alphabet
                                         Base64Case{"YW j", nullptr},       // blank inside
                                         Base64Case{"YWJj-_", nullptr}));   // URL alphabet is not Basic's

// Malformed is expected only for a Basic value whose text does not decode; the name and password
// are then empty.
struct AuthorizationCase {
  const char* HeaderValue;
  AuthorizationScheme Scheme;
  bool Malformed;
  const char* UserName;
  const char* Password;
};

void PrintTo(const AuthorizationCase& c, std::ostream* out) { *out << '"' << c.HeaderValue << '"'; }

class ParseAuthorizationTest : public testing::TestWithParam<AuthorizationCase> {};

TEST_P(ParseAuthorizationTest, ReadsSchemeAndPair) {
  const AuthorizationCase& c = GetParam();
  const Authorization result = ParseAuthorization(c.HeaderValue);
  EXPECT_EQ(result.Scheme, c.Scheme);
  // Presented follows the scheme alone: a bare "Basic" and an undecodable one count as presented,
  // while "Bearer YTpi" does not, although its text would decode.
  EXPECT_EQ(result.Credentials.Presented, c.Scheme == AuthorizationScheme::kBasic);
  EXPECT_EQ(result.Credentials.Malformed, c.Malformed);
  EXPECT_EQ(result.Credentials.UserName, c.UserName);
  EXPECT_EQ(result.Credentials.Password, c.Password);
}

// The scheme is matched in any letter case and must be set off by a blank, so "BasicYTpi" is
// another scheme. "Og==" decodes to a lone colon and gives the same empty pair as a bare "Basic";
// neither is malformed.
INSTANTIATE_TEST_SUITE_P(
    HeaderValues, ParseAuthorizationTest,
    testing::Values(
        AuthorizationCase{"", AuthorizationScheme::kNone, false, "", ""},
        AuthorizationCase{"  \t ", AuthorizationScheme::kNone, false, "", ""},
        AuthorizationCase{"Basic YTpi", AuthorizationScheme::kBasic, false, "a", "b"},
        AuthorizationCase{"basic YTpi", AuthorizationScheme::kBasic, false, "a", "b"},
        AuthorizationCase{"BASIC YTpi", AuthorizationScheme::kBasic, false, "a", "b"},
        AuthorizationCase{"bAsIc   YTpi  ", AuthorizationScheme::kBasic, false, "a", "b"},
        // Split at the first colon only: the password keeps the others.
        AuthorizationCase{"Basic YTpiOmM=", AuthorizationScheme::kBasic, false, "a", "b:c"},
        // Without a colon everything is the user name.
        AuthorizationCase{"Basic YWJj", AuthorizationScheme::kBasic, false, "abc", ""},
        AuthorizationCase{"Basic Og==", AuthorizationScheme::kBasic, false, "", ""},
        AuthorizationCase{"Basic dXNlciBuYW1lOnBhc3Mgd29yZA==", AuthorizationScheme::kBasic, false, "user name",
                          "pass word"},
        AuthorizationCase{"Basic", AuthorizationScheme::kBasic, false, "", ""},
        AuthorizationCase{"Basic !!!!", AuthorizationScheme::kBasic, true, "", ""},
        AuthorizationCase{"Bearer YTpi", AuthorizationScheme::kOther, false, "", ""},
        AuthorizationCase{"Digest username=\"a\"", AuthorizationScheme::kOther, false, "", ""},
        AuthorizationCase{"BasicYTpi", AuthorizationScheme::kOther, false, "", ""}));

}  // namespace
}  // namespace tavro::net
