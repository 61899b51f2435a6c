#include "net/http_listener.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/bind_error.h"
#include "tests/support/http_client/client_connection.h"
#include "tests/support/http_client/fetch.h"
#include "tests/support/http_client/request_text.h"
#include "tests/support/text_pattern.h"
#include "util/auto_reset_event.h"

namespace tavro::net {
namespace {

using test::Fetch;
using test::HttpReply;
using test::ParseExpectingHead;
using test::RequestText;
using test::SendRaw;
using namespace std::chrono_literals;

// A listener on a port of the system's choosing whose handler records every
// request and then does what the test asks.
class HttpListenerTest : public testing::Test {
 protected:
  void StartListener(HttpLimits limits = {}) {
    Listener = std::make_unique<HttpListener>(
        std::uint16_t{0},
        [this](HttpExchange& exchange) {
          {
            std::lock_guard<std::mutex> lock(SeenLock);
            Seen.push_back(exchange.Request);
          }
          if (Reaction) Reaction(exchange);
        },
        limits);
    Listener->Start();
  }

  std::vector<HttpRequest> SeenRequests() {
    std::lock_guard<std::mutex> lock(SeenLock);
    return Seen;
  }

  std::uint16_t Port() const { return Listener->BoundPort(); }

  std::function<void(HttpExchange&)> Reaction = [](HttpExchange& exchange) {
    exchange.Send("hello from " + exchange.Request.Path, kTextContentType);
  };
  std::unique_ptr<HttpListener> Listener;

 private:
  std::mutex SeenLock;
  std::vector<HttpRequest> Seen;
};

TEST_F(HttpListenerTest, ResponseCarriesTheFixedHeadersAndClosesTheConnection) {
  StartListener();
  const HttpReply reply = Fetch(Port(), "GET", "/x");
  EXPECT_EQ(reply.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.Header("connection"), "close");
  EXPECT_EQ(reply.Header("content-type"), "text/html; charset=ISO-8859-1");
  EXPECT_EQ(reply.Header("content-length"), std::to_string(reply.Body.size()));
  EXPECT_EQ(reply.Body, "hello from /x");
  EXPECT_FALSE(reply.Header("server").has_value());
  const std::string date = R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)";
  EXPECT_TRUE(test::MatchesWhole(reply.Header("date").value_or(""), date)) << reply.Header("date").value_or("none");
}

TEST_F(HttpListenerTest, ClosesEvenWhenTheClientAsksToKeepTheConnection) {
  StartListener();
  for (const char* request : {"GET /a HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n",
                              "GET /a HTTP/1.0\r\n\r\n"}) {
    const test::RawReply raw = SendRaw(Port(), request, 10s);
    EXPECT_TRUE(raw.Closed) << request;
    const HttpReply reply = ParseExpectingHead(raw.Bytes);
    EXPECT_EQ(reply.StatusLine, "HTTP/1.1 200 OK") << request;
    EXPECT_EQ(reply.Header("connection"), "close") << request;
  }
}

struct MethodCase {
  const char* Method;
  bool ReachesHandler;
};

void PrintTo(const MethodCase& c, std::ostream* out) { *out << c.Method; }

class HttpListenerMethodTest : public HttpListenerTest, public testing::WithParamInterface<MethodCase> {};

TEST_P(HttpListenerMethodTest, OnlyGetHeadAndPostReachTheHandler) {
  StartListener();
  const HttpReply reply = Fetch(Port(), GetParam().Method, "/scan");
  EXPECT_EQ(reply.Status, 200);
  if (GetParam().ReachesHandler) {
    ASSERT_EQ(SeenRequests().size(), 1u);
    EXPECT_EQ(SeenRequests()[0].Method, GetParam().Method);
  } else {
    EXPECT_TRUE(SeenRequests().empty());
    EXPECT_EQ(reply.Header("content-length"), "0");
    EXPECT_FALSE(reply.Header("content-type").has_value());
    EXPECT_EQ(reply.Body, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, HttpListenerMethodTest,
                         testing::Values(MethodCase{"GET", true}, MethodCase{"HEAD", true},
                                         MethodCase{"POST", true}, MethodCase{"PUT", false},
                                         MethodCase{"DELETE", false}, MethodCase{"OPTIONS", false},
                                         MethodCase{"PATCH", false}),
                         [](const auto& info) { return std::string(info.param.Method); });

TEST_F(HttpListenerTest, HeadGetsTheHeadersOfGetWithoutTheBody) {
  StartListener();
  const HttpReply get = Fetch(Port(), "GET", "/page");
  const HttpReply head = Fetch(Port(), "HEAD", "/page");
  EXPECT_EQ(head.Body, "");
  EXPECT_EQ(head.StatusLine, get.StatusLine);
  EXPECT_EQ(head.Header("content-length"), std::to_string(get.Body.size()));
  auto without_date = [](std::multimap<std::string, std::string> headers) {
    headers.erase("date");
    return headers;
  };
  EXPECT_EQ(without_date(head.Headers), without_date(get.Headers));
}

TEST_F(HttpListenerTest, PostBodyIsReadAndTheRequestHandled) {
  StartListener();
  const HttpReply reply = ParseExpectingHead(
      SendRaw(Port(), "POST /scan HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello").Bytes);
  EXPECT_EQ(reply.Body, "hello from /scan");
}

struct TargetCase {
  const char* Target;
  const char* Path;
};

void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.Target; }

class HttpListenerTargetTest : public HttpListenerTest, public testing::WithParamInterface<TargetCase> {};

TEST_P(HttpListenerTargetTest, PathIsTheTargetWithoutQueryAndNotDecoded) {
  StartListener();
  Fetch(Port(), "GET", GetParam().Target);
  ASSERT_EQ(SeenRequests().size(), 1u);
  EXPECT_EQ(SeenRequests()[0].Path, GetParam().Path);
}

INSTANTIATE_TEST_SUITE_P(Targets, HttpListenerTargetTest,
                         testing::Values(TargetCase{"/", "/"},
                                         TargetCase{"/on/AA:BB:CC:DD:EE:FF?x=1", "/on/AA:BB:CC:DD:EE:FF"},
                                         TargetCase{"/on/AA%3ABB%3ACC?a?b", "/on/AA%3ABB%3ACC"},
                                         TargetCase{"/a%20b/", "/a%20b/"}, TargetCase{"/?only=query", "/"}));

TEST_F(HttpListenerTest, BasicCredentialsReachTheHandler) {
  StartListener();
  Fetch(Port(), "GET", "/", "bASIC YTpiOmM=");
  Fetch(Port(), "GET", "/");
  const std::vector<HttpRequest> seen = SeenRequests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].Credentials.Presented);
  EXPECT_EQ(seen[0].Credentials.UserName, "a");
  EXPECT_EQ(seen[0].Credentials.Password, "b:c");
  EXPECT_FALSE(seen[1].Credentials.Presented);
  EXPECT_EQ(seen[1].Credentials.UserName, "");
  EXPECT_EQ(seen[1].Credentials.Password, "");
}

TEST_F(HttpListenerTest, AnotherAuthorizationSchemeIsClosedUnanswered) {
  StartListener();
  for (const char* method : {"GET", "PUT"}) {
    const test::RawReply raw = SendRaw(Port(), RequestText(method, "/", "Bearer abc"), 10s);
    EXPECT_TRUE(raw.Closed) << method;
    EXPECT_EQ(raw.Bytes, "") << method;
  }
  EXPECT_TRUE(SeenRequests().empty());
}

TEST_F(HttpListenerTest, StatusLeftByTheHandlerIsSentWithItsChallenge) {
  Reaction = [](HttpExchange& exchange) {
    exchange.SetStatus(401);
    exchange.SetChallenge("Basic realm=\"TavroCtl\"");
  };
  StartListener();
  const HttpReply reply = Fetch(Port(), "GET", "/");
  EXPECT_EQ(reply.StatusLine, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(reply.Header("www-authenticate"), "Basic realm=\"TavroCtl\"");
  EXPECT_EQ(reply.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(reply.Body, "<HTML><BODY><B>401 Unauthorized</B></BODY></HTML>");
}

TEST_F(HttpListenerTest, HandlerErrorBecomes500WithTheEscapedMessage) {
  Reaction = [](HttpExchange& exchange) { throw std::runtime_error("\"" + exchange.Request.Path + "\" failed & stopped"); };
  StartListener();
  const HttpReply reply = Fetch(Port(), "GET", "/<script>x</script>");
  EXPECT_EQ(reply.StatusLine, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(reply.Header("content-type"), "text/html; charset=ISO-8859-1");
  EXPECT_EQ(reply.Body, "\"/&lt;script&gt;x&lt;/script&gt;\" failed &amp; stopped");
}

TEST_F(HttpListenerTest, HandlerErrorAfterItsResponseChangesNothing) {
  Reaction = [](HttpExchange& exchange) {
    exchange.Send("answered", kTextContentType);
    throw std::runtime_error("too late");
  };
  StartListener();
  const test::RawReply raw = SendRaw(Port(), RequestText("GET", "/"), 10s);
  const HttpReply reply = ParseExpectingHead(raw.Bytes);
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Body, "answered");  // and nothing after it
}

TEST_F(HttpListenerTest, SendFailsOnceTheClientHasGone) {
  AutoResetEvent handler_started;
  AutoResetEvent client_gone;
  AutoResetEvent handled;
  std::string outcome;
  Reaction = [&](HttpExchange& exchange) {
    handler_started.Set();
    client_gone.WaitFor(10s);
    try {
      exchange.Send("x", kTextContentType);
      outcome = "sent";
    } catch (const HttpWriteError&) {
      outcome = "write error";
    }
    handled.Set();
  };
  StartListener();
  test::ClientConnection client;
  client.Connect(Port());
  client.Send(RequestText("GET", "/"));
  ASSERT_TRUE(handler_started.WaitFor(10s));
  client.Leave(test::HangUp::kReset);
  client_gone.Set();
  ASSERT_TRUE(handled.WaitFor(10s));
  Listener.reset();  // the connection has ended: the events may go
  EXPECT_EQ(outcome, "write error");
}

struct LimitCase {
  std::string Name;
  std::string Request;
  std::string StatusLine;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.Name; }

class HttpListenerLimitTest : public HttpListenerTest, public testing::WithParamInterface<LimitCase> {};

constexpr std::size_t kTestHeadLimit = 1024;
constexpr std::size_t kTestBodyLimit = 100;
const std::string kAccepted = "HTTP/1.1 200 OK";
const std::string kHeadRefused = "HTTP/1.1 431 Request Header Fields Too Large";
const std::string kBodyRefused = "HTTP/1.1 413 Payload Too Large";

// A GET whose request line and headers, blank line included, are `size` bytes,
// made long by a header or by the target.
std::string HeadWithLongHeader(std::size_t size) {
  const std::string start = "GET / HTTP/1.1\r\nHost: h\r\nX-Fill: ";
  return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

std::string HeadWithLongTarget(std::size_t size) {
  const std::string rest = " HTTP/1.1\r\nHost: h\r\n\r\n";
  return "GET /" + std::string(size - 5 - rest.size(), 'a') + rest;
}

// A POST with a short head and a body of `size` bytes, declared or chunked.
std::string DeclaredBody(std::size_t size) {
  return "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
         std::string(size, 'b');
}

std::string ChunkedBody(std::size_t size) {
  char chunk_size[16];
  std::snprintf(chunk_size, sizeof chunk_size, "%zx", size);
  return "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(chunk_size) + "\r\n" +
         std::string(size, 'b') + "\r\n0\r\n\r\n";
}

TEST_P(HttpListenerLimitTest, RequestsWithinTheLimitsAreServedAndBeyondThemRefused) {
  HttpLimits limits;
  limits.MaxHeadBytes = kTestHeadLimit;
  limits.MaxBodyBytes = kTestBodyLimit;
  StartListener(limits);
  const test::RawReply raw = SendRaw(Port(), GetParam().Request, 10s);
  EXPECT_TRUE(raw.Closed);
  const HttpReply reply = ParseExpectingHead(raw.Bytes);
  EXPECT_EQ(reply.StatusLine, GetParam().StatusLine);
  EXPECT_EQ(reply.Header("connection"), "close");
  EXPECT_EQ(reply.Header("content-length"), std::to_string(reply.Body.size()));
  EXPECT_EQ(SeenRequests().size(), GetParam().StatusLine == kAccepted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HttpListenerLimitTest,
    testing::Values(
        LimitCase{"HeaderAtTheHeadLimit", HeadWithLongHeader(kTestHeadLimit), kAccepted},
        LimitCase{"HeaderOneByteOverTheHeadLimit", HeadWithLongHeader(kTestHeadLimit + 1), kHeadRefused},
        LimitCase{"LongHeader", HeadWithLongHeader(2 * kTestHeadLimit), kHeadRefused},
        LimitCase{"TargetAtTheHeadLimit", HeadWithLongTarget(kTestHeadLimit), kAccepted},
        LimitCase{"TargetOneByteOverTheHeadLimit", HeadWithLongTarget(kTestHeadLimit + 1), kHeadRefused},
        LimitCase{"LongTarget", HeadWithLongTarget(2 * kTestHeadLimit), kHeadRefused},
        LimitCase{"DeclaredBodyAtTheBodyLimit", DeclaredBody(kTestBodyLimit), kAccepted},
        LimitCase{"DeclaredBodyOneByteOverTheBodyLimit", DeclaredBody(kTestBodyLimit + 1), kBodyRefused},
        LimitCase{"ChunkedBodyAtTheBodyLimit", ChunkedBody(kTestBodyLimit), kAccepted},
        LimitCase{"ChunkedBodyOneByteOverTheBodyLimit", ChunkedBody(kTestBodyLimit + 1), kBodyRefused},
        LimitCase{"ChunkedBody", ChunkedBody(128), kBodyRefused},
        LimitCase{"Garbage", "\x16\x03\x01 hello\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        LimitCase{"NoVersion", "GET /\r\n\r\n", "HTTP/1.1 400 Bad Request"}),
    [](const auto& info) { return info.param.Name; });

TEST_F(HttpListenerTest, SilentOrSlowClientIsCutOffAtTheReadDeadline) {
  HttpLimits limits;
  limits.ReadDeadline = 300ms;
  StartListener(limits);
  for (const char* request : {"", "GET / HTTP/1.1\r\nHost:"}) {
    // The client gives up after 10 s; the listener must have closed long before.
    const test::RawReply raw = SendRaw(Port(), request, 10s);
    EXPECT_TRUE(raw.Closed) << '"' << request << '"';
    EXPECT_EQ(raw.Bytes, "") << '"' << request << '"';
  }
  EXPECT_TRUE(SeenRequests().empty());
}

TEST_F(HttpListenerTest, ServesConnectionsSideBySide) {
  // The first request holds its connection thread until the second has been answered.
  AutoResetEvent second_answered;
  Reaction = [&](HttpExchange& exchange) {
    if (exchange.Request.Path == "/first") {
      EXPECT_TRUE(second_answered.WaitFor(10s));
    }
    exchange.Send(exchange.Request.Path, kTextContentType);
  };
  StartListener();
  std::thread first([&] { EXPECT_EQ(Fetch(Port(), "GET", "/first").Body, "/first"); });
  while (SeenRequests().empty()) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Fetch(Port(), "GET", "/second").Body, "/second");
  second_answered.Set();
  first.join();
  Listener.reset();  // the connections have ended: the event may go
}

TEST_F(HttpListenerTest, RequestsOneAfterAnotherAreEachAnswered) {
  // The thread that takes the next connection starts while the previous one
  // is served, so it usually waits already when the next client connects.
  StartListener();
  for (int i = 0; i < 10; ++i) {
    const std::string path = std::string("/").append(std::to_string(i));
    ASSERT_EQ(Fetch(Port(), "GET", path).Body, std::string("hello from ").append(path));
  }
}

TEST_F(HttpListenerTest, PortInUseFailsWithTheBindMessage) {
  StartListener();
  HttpListener second(Port(), [](HttpExchange&) {});
  try {
    second.Start();
    FAIL() << "the second listener bound the same port";
  } catch (const BindError& error) {
    EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
  }
  EXPECT_EQ(Fetch(Port(), "GET", "/still").Body, "hello from /still");
}

bool LoopbackIpv6Available() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor probe(context);
  boost::system::error_code error;
  probe.open(boost::asio::ip::tcp::v6(), error);
  if (!error) probe.bind({boost::asio::ip::address_v6::loopback(), 0}, error);
  return !error;
}

TEST_F(HttpListenerTest, AnswersOnIpv6TooWhereTheSystemHasIt) {
  if (!LoopbackIpv6Available()) GTEST_SKIP() << "no IPv6 loopback here";
  StartListener();
  const HttpReply reply = ParseExpectingHead(SendRaw(Port(), RequestText("GET", "/six"), 10s, "::1").Bytes);
  EXPECT_EQ(reply.Body, "hello from /six");
}

}  // namespace
}  // namespace tavro::net
