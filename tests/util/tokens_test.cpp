#include "util/tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro {
namespace {

struct SplitCase {
  std::string text;
  char delimiter;
  std::vector<std::string> tokens;
};

class WorkedSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(WorkedSplits, TokensAndCountMatchTheRule) {
  const SplitCase& c = GetParam();
  ASSERT_EQ(GetTokenCount(c.text, c.delimiter), static_cast<int>(c.tokens.size()));
  for (std::size_t i = 0; i < c.tokens.size(); ++i) {
    EXPECT_EQ(GetToken(c.text, static_cast<int>(i), c.delimiter), c.tokens[i]) << "token " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WorkedSplits,
    ::testing::Values(
        SplitCase{"/on/7A-76-19-0B-94-28", '/', {"", "on", "7A-76-19-0B-94-28"}},
        SplitCase{"/scan", '/', {"", "scan"}},
        SplitCase{"/on/", '/', {"", "on", ""}},
        SplitCase{"/off//7A-76-19-0B-94-28", '/', {"", "off", "", "7A-76-19-0B-94-28"}},
        SplitCase{"a::b", ':', {"a", "", "b"}},
        SplitCase{"a b:c d", ':', {"a b", "c d"}},
        SplitCase{"a\tb", ':', {"a", "b"}},
        SplitCase{"", ':', {}},
        SplitCase{"admin:kiwi7", ':', {"admin", "kiwi7"}},
        SplitCase{"a:b:c", ':', {"a", "b", "c"}},
        // Lone CR or LF, and runs of them, split once and never make empty tokens.
        SplitCase{"a\rb", ':', {"a", "b"}},
        SplitCase{"a\nb", ':', {"a", "b"}},
        SplitCase{"a\t\n\t\rb", ':', {"a", "b"}},
        SplitCase{"a\t\t\r b", ':', {"a", " b"}},  // the space is escaped, so it stays
        SplitCase{"a\r\nb", ':', {"a\r\nb"}},
        // A blank next to a delimiter adds no token.
        SplitCase{"a :\tb", ':', {"a ", "b"}},
        // Quoted tokens: quotes dropped, doubled quotes kept once, delimiter inside kept.
        SplitCase{"\"a:b\":c", ':', {"a:b", "c"}},
        SplitCase{"\"say \"\"hi\"\"\"", ':', {"say \"hi\""}},
        SplitCase{"\"unclosed:rest", ':', {"unclosed:rest"}},
        SplitCase{"\"q\"next", ':', {"q", "next"}},
        // Escape forms in the input come back as what they stand for.
        SplitCase{"a@SP@b:c@CRLF@d:e@COMMA@f", ':', {"a b", "c\r\nd", "e,f"}},
        SplitCase{":x", ':', {"", "x"}},
        SplitCase{"x:", ':', {"x", ""}}));

TEST(GetToken, EmptyTextGivesEmptyTokenAtAnyIndex) {
  EXPECT_EQ(GetToken("", 0, ':'), "");
  EXPECT_EQ(GetToken("", 2, '/'), "");
}

TEST(GetToken, IndexPastTheEndJoinsAllTokensWithCrLf) {
  // Credentials without a colon: the password is the whole value plus CR LF.
  EXPECT_EQ(GetToken("admin", 0, ':'), "admin");
  EXPECT_EQ(GetToken("admin", 1, ':'), "admin\r\n");
  EXPECT_EQ(GetToken("a:b", 5, ':'), "a\r\nb\r\n");
  EXPECT_EQ(GetToken("a b", 3, ':'), "a b\r\n");
}

TEST(GetToken, PasswordWithColonIsCutAtTheColon) {
  EXPECT_EQ(GetToken("user:pa:ss", 1, ':'), "pa");
}

TEST(GetToken, UserAndPasswordKeepTheirSpaces) {
  EXPECT_EQ(GetToken("my user:my pass word", 0, ':'), "my user");
  EXPECT_EQ(GetToken("my user:my pass word", 1, ':'), "my pass word");
}

struct EscapeCase {
  std::string text;
  std::string escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* out) { *out << testing::PrintToString(c.text); }

class EscapeForms : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeForms, SpacesThenCrLfPairsAreReplaced) { EXPECT_EQ(EscapeText(GetParam().text), GetParam().escaped); }

INSTANTIATE_TEST_SUITE_P(
    Table, EscapeForms,
    ::testing::Values(EscapeCase{" ", "@SP@"}, EscapeCase{"\r\n", "@CRLF@"}, EscapeCase{"a b\r\nc", "a@SP@b@CRLF@c"},
                      // Only the pair in this order is one escape; its halves alone stay.
                      EscapeCase{"\n\r", "\n\r"}, EscapeCase{"\r\r\n", "\r@CRLF@"},
                      EscapeCase{"lone\rcr\nlf\t", "lone\rcr\nlf\t"},
                      // A comma has an unescape form but is never escaped.
                      EscapeCase{",", ","}, EscapeCase{"", ""}));

class UnescapeForms : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(UnescapeForms, SpaceThenCrLfThenCommaAreRestored) {
  EXPECT_EQ(UnescapeText(GetParam().escaped), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnescapeForms,
    ::testing::Values(EscapeCase{" ", "@SP@"}, EscapeCase{"\r\n", "@CRLF@"}, EscapeCase{",", "@COMMA@"},
                      EscapeCase{" \r\n,", "@SP@@CRLF@@COMMA@"},
                      EscapeCase{"@sp@", "@sp@"},  // case-sensitive
                      EscapeCase{"@SP", "@SP"}, EscapeCase{"SP@", "SP@"},
                      // Forms that share an "@": the earlier replacement takes it first.
                      EscapeCase{" CRLF@", "@SP@CRLF@"}, EscapeCase{" COMMA@", "@SP@COMMA@"},
                      EscapeCase{"\r\nCOMMA@", "@CRLF@COMMA@"},
                      // Each replacement scans left to right without overlaps.
                      EscapeCase{" SP@", "@SP@SP@"}, EscapeCase{"  ", "@SP@@SP@"}));

TEST(SplitTokens, BlanksRunFromNulToSpace) {
  for (const char blank : {'\x00', '\x01', '\x1F', '\x20'}) {
    const std::string text = std::string("a") + blank + "b";
    EXPECT_EQ(SplitTokens(text, ':'), (std::vector<std::string>{"a", "b"})) << int{blank};
  }
  EXPECT_EQ(SplitTokens("a\x21" "b", ':'), (std::vector<std::string>{"a!b"}));
  EXPECT_EQ(SplitTokens("a\x7F" "b", ':'), (std::vector<std::string>{"a\x7F" "b"}));
}

TEST(SplitTokens, BytesAboveAsciiAreOrdinaryCharacters) {
  const std::string text = "\xE4\xF6:\xFF";
  EXPECT_EQ(SplitTokens(text, ':'), (std::vector<std::string>{"\xE4\xF6", "\xFF"}));
}

}  // namespace
}  // namespace tavro
