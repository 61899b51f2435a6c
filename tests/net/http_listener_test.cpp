// The listener as a whole: bound ports, connections from accept to answer on
// threads of their own, side by side, and the reception's deadline. What a
// session does with one request is tested beside the session.
#include "net/http_listener.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/bind_error.h"
#include "tests/net/recording_handler.h"
#include "tests/support/http_client/client_connection.h"
#include "tests/support/http_client/fetch.h"
#include "tests/support/http_client/request_text.h"
#include "util/auto_reset_event.h"

namespace tavro::net {
namespace {

using test::Fetch;
using test::HttpReply;
using test::ParseExpectingHead;
using test::RequestText;
using test::SendRaw;
using namespace std::chrono_literals;

using test::kTextType;

// A listener on a port of the system's choosing whose handler records every
// request and then does what the test asks.
class HttpListenerTest : public testing::Test {
 protected:
  void StartListener(HttpLimits limits = {}) {
    Listener = std::make_unique<HttpListener>(std::uint16_t{0}, Recorder.Handler(), limits);
    Listener->Start();
  }
  std::vector<std::string> SeenPaths() {
    std::vector<std::string> paths;
    for (const HttpRequest& request : Recorder.SeenRequests()) paths.push_back(request.Path);
    return paths;
  }
  std::uint16_t Port() const { return Listener->BoundPort(); }

  test::RecordingHandler Recorder;
  std::function<void(HttpExchange&)>& Reaction = Recorder.Reaction;
  std::unique_ptr<HttpListener> Listener;
};

TEST_F(HttpListenerTest, RequestsOneAfterAnotherAreEachAnswered) {
  StartListener();
  for (int i = 0; i < 10; ++i) {
    const std::string path = std::string("/").append(std::to_string(i));
    ASSERT_EQ(Fetch(Port(), "GET", path).Body, std::string("hello from ").append(path));
  }
}

TEST_F(HttpListenerTest, ServesConnectionsSideBySide) {
  // The first request holds its connection thread until the second has been answered.
  AutoResetEvent first_seen;
  AutoResetEvent second_answered;
  Reaction = [&](HttpExchange& exchange) {
    if (exchange.Request.Path == "/first") {
      first_seen.Set();
      EXPECT_TRUE(second_answered.WaitFor(10s));
    }
    exchange.Send(exchange.Request.Path, kTextType);
  };
  StartListener();
  std::thread first([&] { EXPECT_EQ(Fetch(Port(), "GET", "/first").Body, "/first"); });
  ASSERT_TRUE(first_seen.WaitFor(10s));
  EXPECT_EQ(Fetch(Port(), "GET", "/second").Body, "/second");
  second_answered.Set();
  first.join();
  Listener.reset();  // the connections have ended: the events may go
}

// A request's head that comes in pieces is served once whole, and one that
// grows past the head limit is refused, through the reception and the session.
TEST_F(HttpListenerTest, HeadsUpToTheLimitAreServedAndLongerOnesRefused) {
  HttpLimits limits;
  limits.MaxHeadBytes = 1024;
  StartListener(limits);
  const std::string start = "GET /long HTTP/1.1\r\nHost: h\r\nX-Fill: ";
  const std::string at_limit = start + std::string(1024 - start.size() - 4, 'a') + "\r\n\r\n";
  const std::string over_limit = start + std::string(1025 - start.size() - 4, 'a') + "\r\n\r\n";
  EXPECT_EQ(ParseExpectingHead(SendRaw(Port(), at_limit, 10s).Bytes).StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(ParseExpectingHead(SendRaw(Port(), over_limit, 10s).Bytes).StatusLine,
            "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(SeenPaths(), std::vector<std::string>{"/long"});
}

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
  EXPECT_TRUE(SeenPaths().empty());
}

// Connections whose requests have not come hold up no other client, however
// many there are, and go when the listener goes.
TEST_F(HttpListenerTest, WaitingConnectionsHoldUpNobodyAndCloseWithTheListener) {
  StartListener();
  std::vector<std::unique_ptr<test::ClientConnection>> waiting;
  for (int i = 0; i < 100; ++i) {
    waiting.push_back(std::make_unique<test::ClientConnection>());
    waiting.back()->Connect(Port());
    // Some of a head: a client that has sent nothing may still be held by
    // the system, which does not tell it when the listener goes.
    waiting.back()->Send(i % 2 == 0 ? "G" : "GET / HTTP/1.1\r\n");
  }
  EXPECT_EQ(Fetch(Port(), "GET", "/other").Body, "hello from /other");
  Listener.reset();
  for (const auto& connection : waiting) {
    const test::RawReply end = connection->Exchange("", 10s);
    EXPECT_TRUE(end.Closed);
    EXPECT_EQ(end.Bytes, "");
  }
  EXPECT_EQ(SeenPaths(), std::vector<std::string>{"/other"});
}

TEST_F(HttpListenerTest, PortInUseFailsWithTheBindMessage) {
  StartListener();
  HttpListener second(Port(), [](HttpExchange&) {});
  try {
    second.Start();
    FAIL() << "the second listener bound the same port";
  } catch (const BindError& error) {
    EXPECT_TRUE(error.AddressInUse());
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
