// The reception with real loopback connections and waiting threads of the
// test's own: what it hands on, when, to how many, and what it closes itself.
#include "net/connection_reception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_calls.h"
#include "tests/support/eventually.h"
#include "tests/support/http_client/client_connection.h"

namespace tavro::net {
namespace {

using namespace std::chrono_literals;
using Arrival = ConnectionReception::Arrival;

// Generous: only a broken reception comes anywhere near it.
constexpr auto kArrivalDeadline = 30s;

class ConnectionReceptionTest : public testing::Test {
 protected:
  // A reception on a loopback port, with `waiting` threads that wait in it
  // at once and keep what it hands them.
  void StartReception(HttpLimits limits = {}, int waiting = 2, std::function<void()> after_many_held = {}) {
    const SocketHandle listening = OpenListeningSocket(IpVersion::kV4, 0);
    ListeningPort = LocalPort(listening);
    Reception = std::make_unique<ConnectionReception>(std::vector<SocketHandle>{listening}, limits,
                                                      std::move(after_many_held));
    for (int i = 0; i < waiting; ++i) Waiting.emplace_back([this] { TakeArrivals(); });
  }

  void StopWaiting() {
    Stopping.store(true);
    Reception->Close();
    for (std::thread& thread : Waiting) thread.join();
    Waiting.clear();
  }

  void TearDown() override {
    if (Reception) StopWaiting();
  }

  // A client connected to the reception that has sent `bytes`.
  std::unique_ptr<test::ClientConnection> Client(const std::string& bytes) {
    auto client = std::make_unique<test::ClientConnection>();
    client->Connect(ListeningPort);
    client->Send(bytes);
    return client;
  }

  // False when fewer than `count` arrivals have come by the deadline.
  bool WaitForArrivals(std::size_t count) {
    std::unique_lock<std::mutex> lock(ArrivalsLock);
    return Arrived.wait_for(lock, kArrivalDeadline, [&] { return Arrivals.size() >= count; });
  }

  // False when the reception does not hold exactly `count` connections by
  // the deadline.
  bool WaitUntilHeld(std::size_t count) {
    return test::EventuallyHolds([&] { return Reception->Held() == count; }, kArrivalDeadline);
  }

  std::size_t ArrivalCount() {
    std::lock_guard<std::mutex> lock(ArrivalsLock);
    return Arrivals.size();
  }

  std::uint16_t ListeningPort = 0;
  std::unique_ptr<ConnectionReception> Reception;
  std::mutex ArrivalsLock;  // guards Arrivals
  std::condition_variable Arrived;
  std::vector<Arrival> Arrivals;

 private:
  // Waits in the reception, again and again, until the test stops it.
  void TakeArrivals() {
    while (!Stopping.load()) {
      std::optional<Arrival> arrival = Reception->NextArrival(kArrivalDeadline);
      if (!arrival) continue;
      std::lock_guard<std::mutex> lock(ArrivalsLock);
      Arrivals.push_back(std::move(*arrival));
      Arrived.notify_all();
    }
  }

  std::atomic<bool> Stopping{false};
  std::vector<std::thread> Waiting;
};

TEST_F(ConnectionReceptionTest, AWholeHeadIsHandedOnWithEverythingReadAndTheConnectionStillOpen) {
  StartReception();
  const std::string request = "POST /a HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody";
  const auto client = Client(request);
  ASSERT_TRUE(WaitForArrivals(1));
  std::lock_guard<std::mutex> lock(ArrivalsLock);
  // The head whole; maybe the body too, when it came in the same read.
  const std::string& received = Arrivals[0].Received;
  EXPECT_EQ(received, request.substr(0, received.size()));
  EXPECT_GE(received.size(), request.find("\r\n\r\n") + 4);
  // The connection is the client's, and still open: what is written reaches it.
  boost::system::error_code error;
  Arrivals[0].Socket.write_some(boost::asio::buffer(std::string("answer")), error);
  EXPECT_FALSE(error) << error.message();
  Arrivals[0].Socket.Close();
  EXPECT_EQ(client->Exchange("", kArrivalDeadline).Bytes, "answer");
}

TEST_F(ConnectionReceptionTest, AHeadThatReachesTheLimitWithoutEndingIsHandedOnToBeRefused) {
  HttpLimits limits;
  limits.MaxHeadBytes = 1024;
  StartReception(limits);
  const auto client = Client("GET /" + std::string(2000, 'a'));
  ASSERT_TRUE(WaitForArrivals(1));
  std::lock_guard<std::mutex> lock(ArrivalsLock);
  EXPECT_GE(Arrivals[0].Received.size(), 1024u);
}

TEST_F(ConnectionReceptionTest, ConnectionsWithoutAWholeHeadAreClosedUnansweredAtTheReadDeadline) {
  HttpLimits limits;
  limits.ReadDeadline = 300ms;
  StartReception(limits);
  for (const char* bytes : {"", "GET / HTTP/1.1\r\nHost: h\r\n"}) {
    const test::RawReply end = Client(bytes)->Exchange("", kArrivalDeadline);
    EXPECT_TRUE(end.Closed) << '"' << bytes << '"';
    EXPECT_EQ(end.Bytes, "") << '"' << bytes << '"';
  }
  EXPECT_EQ(ArrivalCount(), 0u);
}

// However long the system or the reception held it, a connection whose
// request comes before the read deadline is served.
TEST_F(ConnectionReceptionTest, AClientSilentUntilItIsHeldIsHandedOnOnceItsRequestComes) {
  StartReception();
  const auto client = Client("");
  ASSERT_TRUE(WaitUntilHeld(1));
  client->Send("GET /late HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(WaitForArrivals(1));
  std::lock_guard<std::mutex> lock(ArrivalsLock);
  EXPECT_EQ(Arrivals[0].Received, "GET /late HTTP/1.1\r\n\r\n");
}

// A few held connections, then many: the hook runs once, after the last of
// the many has gone.
TEST_F(ConnectionReceptionTest, TheLastOfManyHeldConnectionsToGoRunsTheHookOnce) {
  // Shared with the hook, which runs on the reception's threads.
  struct HookRuns {
    std::mutex Lock;  // guards Count
    std::condition_variable Ran;
    int Count = 0;
  };
  const auto runs = std::make_shared<HookRuns>();
  StartReception({}, 2, [runs] {
    std::lock_guard<std::mutex> lock(runs->Lock);
    ++runs->Count;
    runs->Ran.notify_all();
  });
  // Each batch is held at once, then its clients leave.
  for (const std::size_t count : {20, 300}) {
    std::vector<std::unique_ptr<test::ClientConnection>> silent;
    for (std::size_t i = 0; i < count; ++i) silent.push_back(Client(""));
    ASSERT_TRUE(WaitUntilHeld(count)) << count;
    silent.clear();
    ASSERT_TRUE(WaitUntilHeld(0)) << count;
  }
  std::unique_lock<std::mutex> lock(runs->Lock);
  ASSERT_TRUE(runs->Ran.wait_for(lock, kArrivalDeadline, [&] { return runs->Count > 0; }));
  EXPECT_EQ(runs->Count, 1);
  EXPECT_EQ(ArrivalCount(), 0u);
}

TEST_F(ConnectionReceptionTest, AClientThatEndsBeforeItsHeadIsWholeIsClosedAtOnce) {
  StartReception();  // a read deadline of seconds, far beyond the client's wait
  const test::RawReply end =
      test::SendRaw(ListeningPort, "GET / HTTP/1.1\r\n", 5s, test::kLoopback, test::AfterRequest::kEndSending);
  EXPECT_TRUE(end.Closed);
  EXPECT_EQ(end.Bytes, "");
  EXPECT_EQ(ArrivalCount(), 0u);
}

// Many threads wait at once; each connection goes to exactly one of them.
TEST_F(ConnectionReceptionTest, EveryConnectionGoesToOneWaitingThread) {
  constexpr int kClients = 40;
  StartReception({}, 4);
  std::vector<std::unique_ptr<test::ClientConnection>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(Client("GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitForArrivals(kClients));
  StopWaiting();
  std::lock_guard<std::mutex> lock(ArrivalsLock);
  std::set<std::string> heads;
  for (const Arrival& arrival : Arrivals) heads.insert(arrival.Received);
  EXPECT_EQ(Arrivals.size(), static_cast<std::size_t>(kClients));
  EXPECT_EQ(heads.size(), static_cast<std::size_t>(kClients));
}

TEST_F(ConnectionReceptionTest, ManyWaitingConnectionsHoldUpNoWholeRequestAndGoWithTheReception) {
  StartReception();
  std::vector<std::unique_ptr<test::ClientConnection>> waiting;
  // Each has sent some of its head: one that has sent nothing may still be
  // held by the system, which does not tell it when the reception goes.
  for (int i = 0; i < 200; ++i) waiting.push_back(Client(i % 2 == 0 ? "G" : "GET / HTTP/1.1\r\nHo"));
  const auto whole = Client("GET /whole HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(WaitForArrivals(1));
  {
    std::lock_guard<std::mutex> lock(ArrivalsLock);
    EXPECT_EQ(Arrivals[0].Received, "GET /whole HTTP/1.1\r\n\r\n");
  }
  StopWaiting();
  Reception.reset();
  for (const auto& client : waiting) {
    const test::RawReply end = client->Exchange("", kArrivalDeadline);
    EXPECT_TRUE(end.Closed);
    EXPECT_EQ(end.Bytes, "");
  }
  EXPECT_EQ(ArrivalCount(), 1u);
}

}  // namespace
}  // namespace tavro::net
