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

// Long enough that no wait of these tests ends idle by chance.
constexpr std::chrono::milliseconds kLongIdle{60'000};

// Checks that `peer` is the accepted end of the client that sent `expected`.
void ExpectFirstByte(ConnectionSocket& peer, char expected) {
  peer.ExpiresAfter(30s);
  char byte = 0;
  boost::system::error_code error;
  EXPECT_EQ(peer.read_some(asio::buffer(&byte, 1), error), 1u) << error.message();
  EXPECT_EQ(byte, expected);
}

TEST(TcpAcceptors, TakeEveryWaitingConnectionInTurn) {
  const std::vector<std::unique_ptr<TcpAcceptor>> acceptors = OpenTcpAcceptors(0, kLongIdle);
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
    Accepted accepted = first.AcceptNext();
    ASSERT_TRUE(accepted.Connection.has_value()) << "connection " << i;
    EXPECT_FALSE(accepted.Closed);
    ExpectFirstByte(*accepted.Connection, static_cast<char>('a' + i));
  }
}

TEST(TcpAcceptors, ConnectionMadeWhileAcceptNextRunsIsTaken) {
  const std::vector<std::unique_ptr<TcpAcceptor>> acceptors = OpenTcpAcceptors(0, kLongIdle);
  TcpAcceptor& first = *acceptors.front();
  asio::io_context context;
  // Each round connects once another thread is about to call AcceptNext, so
  // that its wait has often begun by then: the case that must not be missed.
  // Whether it has or not, the connection must be taken.
  for (int round = 0; round < 5; ++round) {
    std::promise<void> calling;
    std::future<Accepted> taken = std::async(std::launch::async, [&first, &calling] {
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
    Accepted accepted = taken.get();
    ASSERT_TRUE(accepted.Connection.has_value()) << "round " << round;
    ExpectFirstByte(*accepted.Connection, static_cast<char>('a' + round));
  }
}

// Several threads wait on one socket at once: each connection goes to one of
// them, and Close ends the waits of the others, and every later one.
TEST(TcpAcceptors, ThreadsWaitingAtOnceEachTakeOneConnectionAndCloseEndsTheRest) {
  std::vector<std::unique_ptr<TcpAcceptor>> acceptors = OpenTcpAcceptors(0, kLongIdle);
  TcpAcceptor& first = *acceptors.front();
  constexpr int kWaiting = 4;
  constexpr int kConnections = 2;
  std::vector<std::future<Accepted>> waits;
  for (int i = 0; i < kWaiting; ++i) waits.push_back(std::async(std::launch::async, [&first] { return first.AcceptNext(); }));
  asio::io_context context;
  std::vector<tcp::socket> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.emplace_back(context);
    clients.back().connect(Loopback(first.Port()));
    asio::write(clients.back(), asio::buffer(std::string(1, 'x')));
  }
  // Close once both connections have been taken, whichever threads took them.
  std::string taken_bytes;
  std::vector<bool> ended(kWaiting, false);
  for (int round = 0; round < kConnections; ++round) {
    bool found = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!found && std::chrono::steady_clock::now() < deadline) {
      for (std::size_t i = 0; i < waits.size() && !found; ++i) {
        if (ended[i] || waits[i].wait_for(10ms) != std::future_status::ready) continue;
        ended[i] = true;
        Accepted accepted = waits[i].get();
        ASSERT_TRUE(accepted.Connection.has_value()) << "a wait ended without a connection before Close";
        ExpectFirstByte(*accepted.Connection, 'x');
        found = true;
      }
    }
    if (!found) first.Close();  // ends the waits, or the test could not end
    ASSERT_TRUE(found) << "connection " << round << " was not taken";
  }
  first.Close();
  for (std::size_t i = 0; i < waits.size(); ++i) {
    if (ended[i]) continue;
    ASSERT_EQ(waits[i].wait_for(30s), std::future_status::ready) << "Close did not end a wait";
    const Accepted accepted = waits[i].get();
    EXPECT_TRUE(accepted.Closed);
    EXPECT_FALSE(accepted.Connection.has_value());
  }
  EXPECT_TRUE(first.AcceptNext().Closed) << "a wait after Close";
}

TEST(TcpAcceptors, AWaitWithoutAConnectionEndsIdleAfterTheIdleTimeAndStillTakesTheNext) {
  constexpr auto kIdle = 200ms;
  std::vector<std::unique_ptr<TcpAcceptor>> acceptors = OpenTcpAcceptors(0, kIdle);
  TcpAcceptor& first = *acceptors.front();
  const auto began = std::chrono::steady_clock::now();
  Accepted idle = first.AcceptNext();
  // Only a lower bound, and half the time: a busy machine may wake the thread
  // late, and a system's timer may round the time-out down by a tick.
  EXPECT_GE(std::chrono::steady_clock::now() - began, kIdle / 2);
  EXPECT_FALSE(idle.Connection.has_value());
  EXPECT_FALSE(idle.Closed);
  asio::io_context context;
  tcp::socket client(context);
  client.connect(Loopback(first.Port()));
  asio::write(client, asio::buffer(std::string(1, 'n')));
  // The connection waits in the backlog: the next wait takes it whatever its
  // idle time.
  Accepted accepted = first.AcceptNext();
  ASSERT_TRUE(accepted.Connection.has_value());
  ExpectFirstByte(*accepted.Connection, 'n');
}

TEST(TcpAcceptors, PortInUseGivesTheBindMessage) {
  const std::vector<std::unique_ptr<TcpAcceptor>> taken = OpenTcpAcceptors(0, kLongIdle);
  try {
    OpenTcpAcceptors(taken.front()->Port(), kLongIdle);
    FAIL() << "bound a port in use";
  } catch (const BindError& error) {
    EXPECT_STREQ(error.what(), kAddressInUseMessage);
  }
}

}  // namespace
}  // namespace tavro::net
