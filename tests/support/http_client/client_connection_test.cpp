#include "tests/support/http_client/client_connection.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <stdexcept>
#include <thread>

#include "tests/support/http_client/free_port.h"

namespace tavro::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// A server on 127.0.0.1 that accepts one connection and hands it to `serve`
// on a thread of its own; the destructor waits for `serve` to return.
class OneConnectionServer {
 public:
  explicit OneConnectionServer(std::function<void(tcp::socket&)> serve)
      : Worker([this, serve = std::move(serve)] {
          tcp::socket socket = Acceptor.accept();
          serve(socket);
        }) {}

  ~OneConnectionServer() {
    // Releases an accept that still waits, as it does when the client could
    // not connect; a connection the client made is queued before this one.
    tcp::socket release(Context);
    error_code ignored;
    release.connect(Endpoint, ignored);
    release.close(ignored);
    Worker.join();
  }

  std::uint16_t Port() const { return Endpoint.port(); }

 private:
  asio::io_context Context;
  tcp::acceptor Acceptor{Context, tcp::endpoint(asio::ip::make_address(kLoopback), 0)};
  const tcp::endpoint Endpoint = Acceptor.local_endpoint();
  std::thread Worker;
};

// Everything the peer sends until it ends the connection, and how it ended it.
struct Received {
  std::string Bytes;
  error_code End;
};

Received ReadToEnd(tcp::socket& socket) {
  Received received;
  asio::read(socket, asio::dynamic_buffer(received.Bytes), received.End);
  return received;
}

// The request head, or what came of it before the peer ended the connection.
std::string ReadHead(tcp::socket& socket) {
  std::string head;
  error_code ignored;
  asio::read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", ignored);
  return head;
}

void Write(tcp::socket& socket, const std::string& bytes) {
  error_code ignored;
  asio::write(socket, asio::buffer(bytes), ignored);
}

TEST(ClientConnection, ServerThatClosesGivesWhatItSentAndTheClose) {
  std::string request_seen;
  RawReply reply;
  {
    OneConnectionServer server([&](tcp::socket& socket) {
      request_seen = ReadHead(socket);
      Write(socket, "HTTP/1.1 200 OK\r\n\r\nhi");
      error_code ignored;
      socket.close(ignored);
    });
    reply = SendRaw(server.Port(), "GET / HTTP/1.1\r\n\r\n", 30s);
  }
  EXPECT_EQ(request_seen, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply.Bytes, "HTTP/1.1 200 OK\r\n\r\nhi");
  EXPECT_TRUE(reply.Closed);
  EXPECT_FALSE(reply.Reset);
  EXPECT_FALSE(reply.TimedOut());
}

// The exchange with a server that resets the connection once it has the
// request head.
RawReply ExchangeWithAServerThatResets() {
  OneConnectionServer server([](tcp::socket& socket) {
    ReadHead(socket);
    error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
  });
  return SendRaw(server.Port(), "GET / HTTP/1.1\r\n\r\n", 30s);
}

// Wine, which runs the Windows build's tests, now and then passes a reset on
// as an orderly close.
#ifdef _WIN32
constexpr bool kResetsMayLookLikeCloses = true;
#else
constexpr bool kResetsMayLookLikeCloses = false;
#endif

TEST(ClientConnection, ServerThatResetsEndsTheExchange) {
  const RawReply reply = ExchangeWithAServerThatResets();
  EXPECT_EQ(reply.Bytes, "");
  EXPECT_TRUE(reply.Closed);
}

TEST(ClientConnection, ServerThatResetsGivesAReset) {
  if (kResetsMayLookLikeCloses) GTEST_SKIP() << "under wine a reset may arrive as an orderly close";
  const RawReply reply = ExchangeWithAServerThatResets();
  EXPECT_TRUE(reply.Closed);
  EXPECT_TRUE(reply.Reset);
}

TEST(ClientConnection, ServerThatKeepsTheConnectionOpenLetsTheLimitPass) {
  Received received;
  RawReply reply;
  {
    // The server holds the connection until the client has given up.
    OneConnectionServer server([&](tcp::socket& socket) { received = ReadToEnd(socket); });
    reply = SendRaw(server.Port(), "GET / HTTP/1.1\r\nHost:", 200ms);
  }
  EXPECT_TRUE(reply.TimedOut());
  EXPECT_FALSE(reply.Closed);
  EXPECT_FALSE(reply.Reset);
  EXPECT_EQ(reply.Bytes, "");
  EXPECT_EQ(received.Bytes, "GET / HTTP/1.1\r\nHost:");
}

// Ending the sending side at once, or a moment later to a server that has
// not answered by then.
TEST(ClientConnection, EndingTheSendingShowsTheServerTheEndOfTheRequest) {
  for (const AfterRequest after : {AfterRequest::kEndSending, AfterRequest::kEndSendingLater}) {
    RawReply reply;
    {
      // Answers with what it read, once the client has ended its sending side.
      OneConnectionServer server([](tcp::socket& socket) {
        const Received received = ReadToEnd(socket);
        if (received.End == asio::error::eof) Write(socket, received.Bytes);
        error_code ignored;
        socket.close(ignored);
      });
      reply = SendRaw(server.Port(), "whole request", 30s, kLoopback, after);
    }
    const bool later = after == AfterRequest::kEndSendingLater;
    EXPECT_EQ(reply.Bytes, "whole request") << later;
    EXPECT_TRUE(reply.Closed) << later;
    EXPECT_FALSE(reply.Reset) << later;
  }
}

// What the server receives from a client that sends a request and leaves.
Received ReceivedFromAClientThatLeaves(HangUp how) {
  Received received;
  {
    OneConnectionServer server([&](tcp::socket& socket) { received = ReadToEnd(socket); });
    ClientConnection client;
    client.Connect(server.Port());
    client.Send("GET / HTTP/1.1\r\n\r\n");
    client.Leave(how);
  }
  return received;
}

TEST(ClientConnection, LeavingWithACloseEndsTheConnectionInOrder) {
  const Received received = ReceivedFromAClientThatLeaves(HangUp::kClose);
  EXPECT_EQ(received.Bytes, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(received.End, asio::error::eof) << received.End.message();
}

TEST(ClientConnection, LeavingWithAResetEndsTheConnectionWithAReset) {
  if (kResetsMayLookLikeCloses) GTEST_SKIP() << "under wine a reset may arrive as an orderly close";
  const Received received = ReceivedFromAClientThatLeaves(HangUp::kReset);
  EXPECT_EQ(received.End, asio::error::connection_reset) << received.End.message();
}

TEST(ClientConnection, ConnectingWhereNobodyListensThrows) {
  EXPECT_THROW(SendRaw(FreePort(), "GET / HTTP/1.1\r\n\r\n"), std::runtime_error);
}

}  // namespace
}  // namespace tavro::test
