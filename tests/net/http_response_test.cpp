/*
 * Checks how responses are built, turned into text and sent, without opening a connection. The
 * first tests take the parts alone: the date text, the status and error pages, and the exact bytes
 * of a serialized response, with the date passed in so that the output is fixed. The exchange
 * tests then use a record that hands out exchanges and collects what they send. An exchange let go
 * unanswered sends the status left on it, so these tests must let go of their exchanges before
 * they read the record.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "net/http_date.h"
#include "net/http_exchange.h"
#include "net/http_response.h"
#include "tests/support/recording_exchange.h"

namespace tavro::net {
namespace {

struct DateCase {
  std::int64_t SecondsSinceEpoch;
  const char* Text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DateCase; without it a failing case is shown as raw bytes.
void PrintTo(const DateCase& c, std::ostream* out) { *out << c.SecondsSinceEpoch; }

class FormatHttpDateTest : public testing::TestWithParam<DateCase> {};

TEST_P(FormatHttpDateTest, WritesGmtInTheHttpForm) {
  const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(GetParam().SecondsSinceEpoch));
  EXPECT_EQ(FormatHttpDate(time), GetParam().Text);
}

// Both leap days matter: 2000 is a leap year because 400 divides it, 2024 because 4 does. The last
// value is above 2147483647, so it fails if the seconds pass through a signed 32-bit integer.
INSTANTIATE_TEST_SUITE_P(Times, FormatHttpDateTest,
                         testing::Values(DateCase{0, "Thu, 01 Jan 1970 00:00:00 GMT"},
                                         DateCase{784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
                                         DateCase{951825599, "Tue, 29 Feb 2000 11:59:59 GMT"},
                                         DateCase{1709164800, "Thu, 29 Feb 2024 00:00:00 GMT"},
                                         DateCase{4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"}));

TEST(FormatHttpDate, DropsFractionsOfASecond) {
  // This is 784111777 s and 999 ms; rounding to the nearest second would give 08:49:38.
  const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(784111777999));
  EXPECT_EQ(FormatHttpDate(time), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(StatusResponse, UnauthorizedIsTheSmallUtf8StatusPage) {
  const HttpResponse response = StatusResponse(401);
  EXPECT_EQ(response.Status, 401);
  EXPECT_EQ(response.ContentType, "text/html; charset=utf-8");
  EXPECT_EQ(response.Body, "<HTML><BODY><B>401 Unauthorized</B></BODY></HTML>");
  // 15 bytes of opening tags, 16 of status text and 18 of closing tags.
  EXPECT_EQ(response.Body.size(), 49u);
}

TEST(StatusResponse, OkHasNoBodyAndNoContentType) {
  const HttpResponse response = StatusResponse(200);
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(response.ContentType, "");
  EXPECT_EQ(response.Body, "");
}

TEST(ErrorResponse, EscapesMarkupAndKeepsTheRest) {
  // The byte e9 is a whole character in ISO-8859-1 but not valid UTF-8 by itself, so it must pass
  // through unchanged and agree with the declared charset. Quotes and the tab stay as they are
  // too.
  const HttpResponse response = ErrorResponse("\"$ZZ\" is <b>an</b> invalid & integer\t\xe9");
  EXPECT_EQ(response.Status, 500);
  EXPECT_EQ(response.ContentType, "text/html; charset=ISO-8859-1");
  EXPECT_EQ(response.Body, "\"$ZZ\" is &lt;b&gt;an&lt;/b&gt; invalid &amp; integer\t\xe9");
}

TEST(SerializeResponse, WritesStatusLineHeadersAndBody) {
  HttpResponse response;
  response.Status = 200;
  response.ContentType = "text/html; charset=ISO-8859-1";
  response.Body = "{\"result\": true}";
  EXPECT_EQ(SerializeResponse(response, true, "Sun, 06 Nov 1994 08:49:37 GMT"),
            "HTTP/1.1 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Type: text/html; charset=ISO-8859-1\r\n"
            "Content-Length: 16\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "\r\n"
            "{\"result\": true}");
}

TEST(SerializeResponse, HeadKeepsTheLengthOfTheBodyItLeavesOut) {
  HttpResponse response = StatusResponse(401);
  response.Challenge = "Basic realm=\"TavroCtl\"";
  // With false the body is left out, yet the length stays 49, the size of the page that would have
  // been sent.
  EXPECT_EQ(SerializeResponse(response, false, "Thu, 01 Jan 1970 00:00:00 GMT"),
            "HTTP/1.1 401 Unauthorized\r\n"
            "Connection: close\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 49\r\n"
            "Date: Thu, 01 Jan 1970 00:00:00 GMT\r\n"
            "WWW-Authenticate: Basic realm=\"TavroCtl\"\r\n"
            "\r\n");
}

TEST(SerializeResponse, EmptyBodyHasNoContentType) {
  EXPECT_EQ(SerializeResponse(StatusResponse(200), true, "Thu, 01 Jan 1970 00:00:00 GMT"),
            "HTTP/1.1 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Length: 0\r\n"
            "Date: Thu, 01 Jan 1970 00:00:00 GMT\r\n"
            "\r\n");
}

TEST(HttpExchange, LetGoUnansweredSendsTheStatusLeftWithItsChallengeOrRetryTime) {
  test::ResponseRecord record;
  {
    const auto refused = record.Exchange("/");
    refused->SetStatus(401);
    refused->SetChallenge("Basic realm=\"x\"");
    const auto busy = record.Exchange("/");
    busy->SetStatus(503);
    busy->SetRetryAfter(std::chrono::seconds(15));
  }
  const std::vector<HttpResponse> sent = record.Responses();
  ASSERT_EQ(sent.size(), 2u);
  // Locals are destroyed in reverse order, so the exchange made last answers first: 503 comes
  // before 401.
  EXPECT_EQ(sent[0].Status, 503);
  EXPECT_EQ(sent[0].RetryAfter, "15");
  EXPECT_EQ(sent[0].Body, StatusResponse(503).Body);
  EXPECT_EQ(sent[1].Status, 401);
  EXPECT_EQ(sent[1].Challenge, "Basic realm=\"x\"");
  EXPECT_EQ(sent[1].RetryAfter, "");
  EXPECT_EQ(sent[1].Body, StatusResponse(401).Body);
}

TEST(HttpExchange, LetGoWithoutAnythingSetSendsAnEmptyOk) {
  test::ResponseRecord record;
  // The returned exchange is not kept, so it is let go at the end of this statement and its
  // response is recorded before the next line.
  record.Exchange("/");
  ASSERT_EQ(record.Responses().size(), 1u);
  EXPECT_EQ(record.Responses()[0].Status, 200);
  EXPECT_EQ(record.Responses()[0].Body, "");
  EXPECT_EQ(record.Responses()[0].ContentType, "");
}

TEST(HttpExchange, OneResponseOnlyWhateverFollowsTheSend) {
  test::ResponseRecord record;
  {
    const auto exchange = record.Exchange("/");
    exchange->Send("body", "text/plain");
    // A failure reported after the response is ignored, while a second send throws. Leaving the
    // block adds no response either.
    exchange->Fail("late error");
    EXPECT_THROW(exchange->Send("again", "text/plain"), std::logic_error);
  }
  ASSERT_EQ(record.Responses().size(), 1u);
  EXPECT_EQ(record.Responses()[0].Status, 200);
  EXPECT_EQ(record.Responses()[0].Body, "body");
  EXPECT_EQ(record.Responses()[0].ContentType, "text/plain");
}

TEST(HttpExchange, FailBeforeAnyResponseSendsTheEscapedError) {
  test::ResponseRecord record;
  // The temporary exchange lives until the end of the statement, so the error goes out first and
  // letting go adds nothing.
  record.Exchange("/")->Fail("bad <path>");
  ASSERT_EQ(record.Responses().size(), 1u);
  EXPECT_EQ(record.Responses()[0].Status, 500);
  EXPECT_EQ(record.Responses()[0].Body, "bad &lt;path&gt;");
}

}  // namespace
}  // namespace tavro::net
