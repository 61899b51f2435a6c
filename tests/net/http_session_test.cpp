// One session over a connected pair of loopback sockets, without a listener:
// the test holds the client's end and serves the accepted end on a thread of
// its own.
#include "net/http_session.h"

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "net/tcp_acceptors.h"
#include "tests/support/http_client/fetch.h"

namespace tavro::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct SocketPair {
  asio::io_context Context;
  tcp::socket Client{Context};
  std::optional<ConnectionSocket> Server;

  SocketPair() {
    TcpAcceptor acceptor(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), 60s);
    Client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), acceptor.Port()));
    Accepted accepted = acceptor.AcceptNext();
    if (accepted.Connection) Server.emplace(std::move(*accepted.Connection));
    EXPECT_TRUE(Server.has_value());
  }

  // Everything the server end sends until it closes.
  std::string ReadUntilClosed() {
    std::string bytes;
    std::array<char, 4096> chunk;
    for (;;) {
      boost::system::error_code error;
      const std::size_t count = Client.read_some(asio::buffer(chunk), error);
      bytes.append(chunk.data(), count);
      if (error) return bytes;
    }
  }
};

struct SessionCase {
  std::string Name;
  std::string Request;
  std::string StatusLine;
  std::string Body;
  bool ReachesHandler;
};

void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.Name; }

class HttpSessionTest : public testing::TestWithParam<SessionCase> {};

// A GET whose request line and headers, blank line included, are `size` bytes.
std::string HeadOfSize(std::size_t size) {
  const std::string start = "GET / HTTP/1.1\r\nHost: h\r\nX-Fill: ";
  return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

TEST_P(HttpSessionTest, AnswersOneRequestAndCloses) {
  SocketPair pair;
  int handled = 0;
  const HttpHandler handler = [&](HttpExchange& exchange) {
    ++handled;
    exchange.Send("seen " + exchange.Request.Method + " " + exchange.Request.Path, kTextContentType);
  };
  HttpLimits limits;
  limits.MaxHeadBytes = 1024;
  std::thread server([&] { ServeHttpSession(std::move(*pair.Server), handler, limits); });
  asio::write(pair.Client, asio::buffer(GetParam().Request));
  const std::string bytes = pair.ReadUntilClosed();
  server.join();
  if (GetParam().StatusLine.empty()) {
    EXPECT_EQ(bytes, "");
  } else {
    const test::HttpReply reply = test::ParseExpectingHead(bytes);
    EXPECT_EQ(reply.StatusLine, GetParam().StatusLine);
    EXPECT_EQ(reply.Header("connection"), "close");
    EXPECT_EQ(reply.Header("content-length"), std::to_string(reply.Body.size()));
    if (GetParam().ReachesHandler) {
      EXPECT_EQ(reply.Body, GetParam().Body);
    }
  }
  EXPECT_EQ(handled, GetParam().ReachesHandler ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HttpSessionTest,
    testing::Values(
        SessionCase{"Get", "GET /a?b HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200 OK", "seen GET /a", true},
        SessionCase{"KeepAliveAskedFor", "GET /k HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.1 200 OK",
                    "seen GET /k", true},
        SessionCase{"OtherMethod", "PUT /x HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200 OK", "", false},
        SessionCase{"OtherScheme", "GET / HTTP/1.1\r\nAuthorization: Bearer x\r\n\r\n", "", "", false},
        SessionCase{"HeadTooLong", "GET /" + std::string(2000, 'a') + " HTTP/1.1\r\n\r\n",
                    "HTTP/1.1 431 Request Header Fields Too Large", "", false},
        // The head limit covers the request line and the headers together.
        SessionCase{"HeadAtTheLimit", HeadOfSize(1024), "HTTP/1.1 200 OK", "seen GET /", true},
        SessionCase{"HeadOneByteOverTheLimit", HeadOfSize(1025), "HTTP/1.1 431 Request Header Fields Too Large", "",
                    false},
        SessionCase{"Unreadable", "\x16\x03\x01 hello\r\n\r\n", "HTTP/1.1 400 Bad Request", "", false}),
    [](const auto& info) { return info.param.Name; });

TEST(HttpSession, ClientThatSendsTooLittleIsClosedAtTheReadDeadlineUnanswered) {
  SocketPair pair;
  HttpLimits limits;
  limits.ReadDeadline = 200ms;
  bool handled = false;
  std::thread server([&] { ServeHttpSession(std::move(*pair.Server), [&](HttpExchange&) { handled = true; }, limits); });
  asio::write(pair.Client, asio::buffer(std::string("GET / HTTP/1.1\r\nHost:")));
  // The client never finishes; only the session's deadline ends the wait.
  EXPECT_EQ(pair.ReadUntilClosed(), "");
  server.join();
  EXPECT_FALSE(handled);
}

}  // namespace
}  // namespace tavro::net
