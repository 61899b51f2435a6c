#include "net/tcp_acceptors.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
// What threads waiting on one acceptor got, in the order their waits ended.
class WaitResults {
 public:
  void Add(Accepted accepted) {
    std::lock_guard<std::mutex> lock(ResultsLock);
    Results.push_back(std::move(accepted));
    Ended.notify_all();
  }
  // False when fewer than `count` waits have ended by the deadline.
  bool WaitForCount(std::size_t count) {
    std::unique_lock<std::mutex> lock(ResultsLock);
    return Ended.wait_for(lock, 30s, [&] { return Results.size() >= count; });
  }
  std::mutex ResultsLock;  // guards Results
  std::condition_variable Ended;
  std::vector<Accepted> Results;
};

TEST(TcpAcceptors, ThreadsWaitingAtOnceEachTakeOneConnectionAndCloseEndsTheRest) {
  std::vector<std::unique_ptr<TcpAcceptor>> acceptors = OpenTcpAcceptors(0, kLongIdle);
  TcpAcceptor& first = *acceptors.front();
  constexpr std::size_t kWaiting = 4;
  constexpr std::size_t kConnections = 2;
  WaitResults waits;
  std::vector<std::thread> waiting;
  for (std::size_t i = 0; i < kWaiting; ++i) waiting.emplace_back([&] { waits.Add(first.AcceptNext()); });
  asio::io_context context;
  std::vector<tcp::socket> clients;
  for (std::size_t i = 0; i < kConnections; ++i) {
    clients.emplace_back(context);
    clients.back().connect(Loopback(first.Port()));
    asio::write(clients.back(), asio::buffer(std::string(1, 'x')));
  }
  // Close once both connections have been taken, whichever threads took them
  // (and in any case, or the test could not end).
  EXPECT_TRUE(waits.WaitForCount(kConnections)) << "the connections were not taken";
  first.Close();
  // Should a wait outlive Close, the joins hold the test until CTest's time-out.
  EXPECT_TRUE(waits.WaitForCount(kWaiting)) << "Close did not end every wait";
  for (std::thread& thread : waiting) thread.join();

  std::lock_guard<std::mutex> lock(waits.ResultsLock);
  for (std::size_t i = 0; i < waits.Results.size(); ++i) {
    Accepted& accepted = waits.Results[i];
    if (i < kConnections) {
      ASSERT_TRUE(accepted.Connection.has_value()) << "wait " << i << " ended without a connection before Close";
      ExpectFirstByte(*accepted.Connection, 'x');
    } else {
      EXPECT_TRUE(accepted.Closed) << "wait " << i;
      EXPECT_FALSE(accepted.Connection.has_value()) << "wait " << i;
    }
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
