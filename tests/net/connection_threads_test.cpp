#include "net/connection_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tavro::net {
namespace {

using namespace std::chrono_literals;

// Generous: only a broken team comes anywhere near it.
constexpr auto kEventDeadline = 30s;

// Stands in for a listening socket: connections are pushed by the test and
// taken by the waiting threads, a wait ends idle after IdleTime, and closing
// it ends the team.
class FakeConnections {
 public:
  void Push(ConnectionThreads::Work work) {
    std::lock_guard<std::mutex> lock(QueueLock);
    Queue.push_back(std::move(work));
    Changed.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(QueueLock);
    Closed = true;
    Changed.notify_all();
  }
  // The threads that called TakeNext, one entry per call, in order.
  std::vector<std::thread::id> TakerIds() {
    std::lock_guard<std::mutex> lock(QueueLock);
    return Takers;
  }
  ConnectionThreads::Next TakeNext() {
    std::unique_lock<std::mutex> lock(QueueLock);
    Takers.push_back(std::this_thread::get_id());
    if (!Changed.wait_for(lock, IdleTime, [this] { return Closed || !Queue.empty(); })) return {};
    if (Queue.empty()) return {{}, true};
    ConnectionThreads::Work work = std::move(Queue.front());
    Queue.pop_front();
    return {std::move(work), false};
  }

  // Set before the team starts. Long unless a test is about idle threads, so
  // that no thread ends idle while a slow machine runs a test of something else.
  std::chrono::milliseconds IdleTime{kEventDeadline};

 private:
  std::mutex QueueLock;  // guards Queue, Closed and Takers
  std::condition_variable Changed;
  std::deque<ConnectionThreads::Work> Queue;
  bool Closed = false;
  std::vector<std::thread::id> Takers;
};

// What the connections' work has seen: the threads it ran on and how many
// ran at once; and a gate that holds every work until opened.
class Record {
 public:
  ConnectionThreads::Work HeldWork() {
    return [this] {
      std::unique_lock<std::mutex> lock(RecordLock);
      ThreadIds.insert(std::this_thread::get_id());
      ++Running;
      Changed.notify_all();
      Changed.wait(lock, [this] { return Open; });
      --Running;
      ++Done;
      Changed.notify_all();
    };
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(RecordLock);
    Open = true;
    Changed.notify_all();
  }
  bool WaitUntil(const std::function<bool()>& condition) {
    std::unique_lock<std::mutex> lock(RecordLock);
    return Changed.wait_for(lock, kEventDeadline, condition);
  }
  std::mutex RecordLock;  // guards every field below
  std::condition_variable Changed;
  std::set<std::thread::id> ThreadIds;
  int Running = 0;
  int Done = 0;
  bool Open = false;
};

// Polls a count of the team until `good` holds; false after the deadline.
bool EventuallyHolds(const std::function<bool()>& good) {
  const auto deadline = std::chrono::steady_clock::now() + kEventDeadline;
  while (!good()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class ConnectionThreadsTest : public testing::Test {
 protected:
  void StartTeam(ConnectionThreads::Settings settings = {}) {
    Team = std::make_unique<ConnectionThreads>([this] { return Connections.TakeNext(); }, settings);
    Team->Start();
  }
  void TearDown() override {
    Work.OpenGate();
    Connections.Close();
    Team.reset();
  }

  FakeConnections Connections;
  Record Work;
  std::unique_ptr<ConnectionThreads> Team;
};

TEST_F(ConnectionThreadsTest, EveryHeldConnectionHasAThreadOfItsOwnAndANewOneIsStillTaken) {
  constexpr int kHeld = 50;
  StartTeam();
  for (int i = 0; i < kHeld; ++i) Connections.Push(Work.HeldWork());
  ASSERT_TRUE(Work.WaitUntil([&] { return Work.Running == kHeld; })) << "held connections waited for a thread";
  EXPECT_EQ(Work.ThreadIds.size(), static_cast<std::size_t>(kHeld));
  // A thread waits for the next connection while every other one is held.
  EXPECT_TRUE(EventuallyHolds([&] { return Team->Waiting() == 1; }));
  EXPECT_EQ(Team->Threads(), static_cast<std::size_t>(kHeld + 1));
}

// A flood of connections arrives while every thread is held: the thread that
// waits must go on taking them without waiting for a new thread to start.
TEST_F(ConnectionThreadsTest, WhileNoOtherThreadWaitsTheTakerKeepsTakingAndNewThreadsServe) {
  constexpr int kHeld = 5;
  StartTeam();
  for (int i = 0; i < kHeld; ++i) Connections.Push(Work.HeldWork());
  ASSERT_TRUE(Work.WaitUntil([&] { return Work.Running == kHeld; }));
  const std::vector<std::thread::id> takers = Connections.TakerIds();
  ASSERT_GE(takers.size(), static_cast<std::size_t>(kHeld));
  const std::set<std::thread::id> distinct(takers.begin(), takers.end());
  EXPECT_EQ(distinct.size(), 1u) << "taking moved to a new thread for a connection";
  std::lock_guard<std::mutex> lock(Work.RecordLock);
  EXPECT_EQ(Work.ThreadIds.size(), static_cast<std::size_t>(kHeld));
  EXPECT_EQ(Work.ThreadIds.count(takers.front()), 0u) << "the taker served a connection while no other thread waited";
}

// With another thread waiting, no thread is made: the thread that took the
// connection serves it, and the other one goes on waiting.
TEST_F(ConnectionThreadsTest, WithAnotherThreadWaitingTheTakerServesItself) {
  StartTeam();
  Work.OpenGate();
  Connections.Push(Work.HeldWork());
  ASSERT_TRUE(Work.WaitUntil([&] { return Work.Done == 1; }));
  // Both threads have called TakeNext: the first connection's thread waits too.
  const auto distinct_takers = [&] {
    const std::vector<std::thread::id> takers = Connections.TakerIds();
    return std::set<std::thread::id>(takers.begin(), takers.end());
  };
  ASSERT_TRUE(EventuallyHolds([&] { return Team->Waiting() == 2 && distinct_takers().size() == 2; }))
      << "the first connection's thread did not wait";
  const std::set<std::thread::id> waiting_then = distinct_takers();
  {
    std::lock_guard<std::mutex> lock(Work.RecordLock);
    Work.Open = false;
    Work.ThreadIds.clear();
  }
  Connections.Push(Work.HeldWork());
  ASSERT_TRUE(Work.WaitUntil([&] { return Work.Running == 1; }));
  {
    std::lock_guard<std::mutex> lock(Work.RecordLock);
    ASSERT_EQ(Work.ThreadIds.size(), 1u);
    EXPECT_EQ(waiting_then.count(*Work.ThreadIds.begin()), 1u) << "the connection was served by a new thread";
  }
  EXPECT_EQ(Team->Threads(), 2u) << "a thread was made although another one waited";
  EXPECT_EQ(Team->Waiting(), 1u);
}

TEST_F(ConnectionThreadsTest, ConnectionsOneAfterAnotherReuseTheSameThreads) {
  StartTeam();
  for (int i = 0; i < 20; ++i) {
    Work.OpenGate();
    Connections.Push(Work.HeldWork());
    ASSERT_TRUE(Work.WaitUntil([&] { return Work.Done == i + 1; }));
    // The thread that served it waits again, beside the other one.
    ASSERT_TRUE(EventuallyHolds([&] { return Team->Waiting() == std::min<std::size_t>(Team->Threads(), 2); }));
  }
  EXPECT_LE(Team->Threads(), 2u);
  std::lock_guard<std::mutex> lock(Work.RecordLock);
  EXPECT_LE(Work.ThreadIds.size(), 2u) << "a thread was made for each connection";
}

TEST_F(ConnectionThreadsTest, AfterABurstTheIdleThreadsEndAndOneStays) {
  ConnectionThreads::Settings settings;
  Connections.IdleTime = 50ms;
  settings.MaxWaiting = 4;
  StartTeam(settings);
  constexpr int kBurst = 30;
  for (int i = 0; i < kBurst; ++i) Connections.Push(Work.HeldWork());
  ASSERT_TRUE(Work.WaitUntil([&] { return Work.Running == kBurst; }));
  Work.OpenGate();
  ASSERT_TRUE(Work.WaitUntil([&] { return Work.Done == kBurst; }));
  EXPECT_TRUE(EventuallyHolds([&] { return Team->Threads() == 1; })) << Team->Threads() << " threads stayed";
  EXPECT_EQ(Team->Waiting(), 1u);
  // The one that stayed still takes connections.
  Connections.Push(Work.HeldWork());
  EXPECT_TRUE(Work.WaitUntil([&] { return Work.Done == kBurst + 1; }));
}

// The burst's threads end together; the one that leaves a single thread
// reports the burst as over, once, however their idle waits interleave.
TEST_F(ConnectionThreadsTest, WhenTheBurstsThreadsHaveEndedItIsReportedOverOnce) {
  std::mutex calls_lock;  // guards calls
  int calls = 0;
  ConnectionThreads::Settings settings;
  Connections.IdleTime = 20ms;
  settings.MaxWaiting = 16;
  settings.AfterBurst = [&] {
    std::lock_guard<std::mutex> lock(calls_lock);
    ++calls;
  };
  StartTeam(settings);
  constexpr int kBurst = 16;
  for (int i = 0; i < kBurst; ++i) Connections.Push(Work.HeldWork());
  ASSERT_TRUE(Work.WaitUntil([&] { return Work.Running == kBurst; }));
  Work.OpenGate();  // every thread starts its idle wait at about the same moment
  ASSERT_TRUE(Work.WaitUntil([&] { return Work.Done == kBurst; }));
  // The report runs before its thread leaves, so it has run once one is left.
  ASSERT_TRUE(EventuallyHolds([&] { return Team->Threads() == 1; }));
  std::lock_guard<std::mutex> lock(calls_lock);
  EXPECT_EQ(calls, 1);
}

TEST_F(ConnectionThreadsTest, ClosingEndsEveryThreadOnceItsWorkIsDone) {
  StartTeam();
  for (int i = 0; i < 5; ++i) Connections.Push(Work.HeldWork());
  ASSERT_TRUE(Work.WaitUntil([&] { return Work.Running == 5; }));
  Connections.Close();
  std::thread opener([&] {
    std::this_thread::sleep_for(100ms);  // lets the destructor wait first; either order must pass
    Work.OpenGate();
  });
  Team.reset();  // returns only once every thread has ended
  opener.join();
  std::lock_guard<std::mutex> lock(Work.RecordLock);
  EXPECT_EQ(Work.Done, 5) << "the team ended before its work was done";
}

}  // namespace
}  // namespace tavro::net
