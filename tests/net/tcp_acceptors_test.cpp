#include "net/tcp_acceptors.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "net/bind_error.h"

namespace tavro::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

tcp::endpoint Loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

// Checks that `peer` is the accepted end of the client that sent `expected`.
void ExpectFirstByte(ConnectionSocket& peer, char expected) {
  peer.ExpiresAfter(30s);
  char byte = 0;
  boost::system::error_code error;
  EXPECT_EQ(peer.read_some(asio::buffer(&byte, 1), error), 1u) << error.message();
  EXPECT_EQ(byte, expected);
}

TEST(TcpAcceptors, TakeEveryWaitingConnectionInTurn) {
  const std::vector<std::unique_ptr<TcpAcceptor>> acceptors = OpenTcpAcceptors(0);
  ASSERT_FALSE(acceptors.empty());
  TcpAcceptor& first = *acceptors.front();
  ASSERT_NE(first.Port(), 0);
  for (const auto& acceptor : acceptors) EXPECT_EQ(acceptor->Port(), first.Port()) << "IPv6 takes the same port";

  asio::io_context context;
  std::vector<tcp::socket> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back(context);
    clients.back().connect(Loopback(first.Port()));
  }
  // Each accepted end carries what its own client sent.
  for (int i = 0; i < 3; ++i) {
    asio::write(clients[static_cast<std::size_t>(i)], asio::buffer(std::string(1, static_cast<char>('a' + i))));
  }
  for (int i = 0; i < 3; ++i) {
    std::optional<ConnectionSocket> peer = first.AcceptNext();
    ASSERT_TRUE(peer.has_value()) << "connection " << i;
    ExpectFirstByte(*peer, static_cast<char>('a' + i));
  }
}

TEST(TcpAcceptors, ConnectionMadeWhileAcceptNextRunsIsTaken) {
  const std::vector<std::unique_ptr<TcpAcceptor>> acceptors = OpenTcpAcceptors(0);
  TcpAcceptor& first = *acceptors.front();
  asio::io_context context;
  // Each round connects once another thread is about to call AcceptNext, so
  // that its wait has often begun by then: the case that must not be missed.
  // Whether it has or not, the connection must be taken.
  for (int round = 0; round < 5; ++round) {
    std::promise<void> calling;
    std::future<std::optional<ConnectionSocket>> taken = std::async(std::launch::async, [&first, &calling] {
      calling.set_value();
      return first.AcceptNext();
    });
    calling.get_future().wait();
    tcp::socket client(context);
    client.connect(Loopback(first.Port()));
    asio::write(client, asio::buffer(std::string(1, static_cast<char>('a' + round))));
    const bool ended = taken.wait_for(30s) == std::future_status::ready;
    if (!ended) first.Close();  // ends the wait, or the test could not end
    ASSERT_TRUE(ended) << "round " << round << ": the connection was not taken";
    std::optional<ConnectionSocket> peer = taken.get();
    ASSERT_TRUE(peer.has_value()) << "round " << round;
    ExpectFirstByte(*peer, static_cast<char>('a' + round));
  }
}

TEST(TcpAcceptors, CloseEndsAWaitInProgressAndEveryLaterOne) {
  std::vector<std::unique_ptr<TcpAcceptor>> acceptors = OpenTcpAcceptors(0);
  TcpAcceptor& first = *acceptors.front();
  std::future<bool> waited = std::async(std::launch::async, [&] { return first.AcceptNext().has_value(); });
  // Whether the wait has begun or not, Close must end it.
  first.Close();
  ASSERT_EQ(waited.wait_for(30s), std::future_status::ready) << "the wait did not end";
  EXPECT_FALSE(waited.get());
  EXPECT_FALSE(first.AcceptNext().has_value());
}

TEST(TcpAcceptors, PortInUseGivesTheBindMessage) {
  const std::vector<std::unique_ptr<TcpAcceptor>> taken = OpenTcpAcceptors(0);
  try {
    OpenTcpAcceptors(taken.front()->Port());
    FAIL() << "bound a port in use";
  } catch (const BindError& error) {
    EXPECT_STREQ(error.what(), kAddressInUseMessage);
  }
}

}  // namespace
}  // namespace tavro::net
