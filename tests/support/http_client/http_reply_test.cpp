/*
 * Feeds literal responses to ParseReply and checks every part of the result, from whole replies to
 * cut-off and malformed ones. The last test goes through ParseExpectingHead, to see that a missing
 * head really fails a test.
 */
#include "tests/support/http_client/http_reply.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/http_client/fetch.h"

namespace tavro::test {
namespace {

// The value has two leading spaces, which must both go, and the body holds an empty line of its
// own, which must not be taken for the end of the head.
TEST(ParseReply, TakesApartStatusLineHeadersAndBody) {
  const std::string raw = "HTTP/1.1 404 Not Found\r\nContent-Type:  text/plain\r\nX-Empty:\r\n\r\nno\r\n\r\nsuch";
  const HttpReply reply = ParseReply(raw);
  EXPECT_EQ(reply.Raw, raw);
  EXPECT_TRUE(reply.HasHead);
  EXPECT_EQ(reply.StatusLine, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(reply.Status, 404);
  EXPECT_EQ(reply.Header("content-type"), "text/plain");
  EXPECT_EQ(reply.Header("x-empty"), "");
  EXPECT_EQ(reply.Headers.size(), 2u);
  EXPECT_TRUE(reply.MalformedLines.empty());
  EXPECT_EQ(reply.Body, "no\r\n\r\nsuch");
}

TEST(ParseReply, AbsentHeaderIsNoValue) {
  const HttpReply reply = ParseReply("HTTP/1.1 200 OK\r\nDate: x\r\n\r\n");
  EXPECT_FALSE(reply.Header("server").has_value());
  EXPECT_FALSE(reply.HasHeader("server"));
  EXPECT_TRUE(reply.HasHeader("date"));
  EXPECT_EQ(reply.Body, "");
}

// "Set" and "SET" become one key. "b" came first although "a" sorts before it, so the check tells
// order of arrival from order of value.
TEST(ParseReply, KeepsEveryHeaderOfOneNameAndGivesTheFirst) {
  const HttpReply reply = ParseReply("HTTP/1.1 200 OK\r\nSet: b\r\nOther: x\r\nSET: a\r\n\r\n");
  EXPECT_EQ(reply.Headers.count("set"), 2u);
  EXPECT_EQ(reply.Header("set"), "b");
}

// The last input stops one byte short of the empty line that ends a head.
TEST(ParseReply, BytesWithoutAWholeHeadGiveOnlyTheRawBytes) {
  for (const char* raw : {"", "HTTP/1.1 200 OK\r\nConnection: close\r\n", "HTTP/1.1 200 OK\r\n\r"}) {
    const HttpReply reply = ParseReply(raw);
    EXPECT_FALSE(reply.HasHead) << raw;
    EXPECT_EQ(reply.Raw, raw);
    EXPECT_EQ(reply.StatusLine, "") << raw;
    EXPECT_EQ(reply.Status, 0) << raw;
    EXPECT_TRUE(reply.Headers.empty()) << raw;
    EXPECT_EQ(reply.Body, "") << raw;
  }
}

TEST(ParseReply, HeadLineWithoutAColonIsMalformed) {
  const HttpReply reply = ParseReply("HTTP/1.1 200 OK\r\nno colon here\r\nA: b\r\n\r\n");
  EXPECT_EQ(reply.MalformedLines, std::vector<std::string>{"no colon here"});
  EXPECT_EQ(reply.Header("a"), "b");
  EXPECT_EQ(reply.Headers.size(), 1u);
}

// Covers a non-digit inside the code, a status line of 11 characters where 12 are needed, one of
// exactly 12, and a head of no length, which still counts as a head.
TEST(ParseReply, StatusIsZeroUnlessThreeDigitsFollowTheVersion) {
  EXPECT_EQ(ParseReply("HTTP/1.1 2x0 Odd\r\n\r\n").Status, 0);
  EXPECT_EQ(ParseReply("HTTP/1.1 20\r\n\r\n").Status, 0);
  EXPECT_EQ(ParseReply("HTTP/1.1 200\r\n\r\n").Status, 200);
  EXPECT_EQ(ParseReply("\r\n\r\n").StatusLine, "");
  EXPECT_TRUE(ParseReply("\r\n\r\n").HasHead);
}

// EXPECT_NONFATAL_FAILURE catches the failure reported inside and passes only if its message
// contains the given text.
TEST(ParseExpectingHead, FailsTheTestWithoutAWholeHead) {
  EXPECT_NONFATAL_FAILURE(ParseExpectingHead("HTTP/1.1 200 OK\r\n"), "no complete response head");
  EXPECT_EQ(ParseExpectingHead("HTTP/1.1 200 OK\r\n\r\nbody").Body, "body");
}

}  // namespace
}  // namespace tavro::test
