// The connection threads with connections of the test's own, no sockets:
// which thread serves what, how many threads there are, and when they end.
#include "net/connection_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"

namespace tavro::net {
namespace {

using namespace std::chrono_literals;

// Generous: only broken threads come anywhere near it.
constexpr auto kEventDeadline = 30s;

// Stands in for the reception: work is pushed by the test and taken by the
// waiting threads, a wait ends empty after the time it is allowed, and
// closing it makes every wait end at once.
class FakeConnections {
 public:
  void Push(ConnectionThreads::Work work) {
    std::lock_guard<std::mutex> lock(QueueLock);
    Queue.push_back(std::move(work));
    Changed.notify_one();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(QueueLock);
    Closed = true;
    Changed.notify_all();
  }
  // The next `count` calls of TakeNext throw, as a taker that finds no
  // memory for the connection does.
  void FailTakes(int count) {
    std::lock_guard<std::mutex> lock(QueueLock);
    FailingTakes = count;
  }
  ConnectionThreads::Work TakeNext(std::chrono::milliseconds at_most) {
    std::unique_lock<std::mutex> lock(QueueLock);
    if (FailingTakes > 0) {
      --FailingTakes;
      throw std::bad_alloc();
    }
    if (!Changed.wait_for(lock, at_most, [this] { return Closed || !Queue.empty(); }) || Queue.empty()) return {};
    ConnectionThreads::Work work = std::move(Queue.front());
    Queue.pop_front();
    return work;
  }

 private:
  std::mutex QueueLock;  // guards Queue, Closed and FailingTakes
  std::condition_variable Changed;
  std::deque<ConnectionThreads::Work> Queue;
  bool Closed = false;
  int FailingTakes = 0;
};

// Work that records the thread it runs on and waits until the test lets it
// finish: each piece has a number, and the test opens one gate or all.
class Works {
 public:
  ConnectionThreads::Work Held(int number) {
    return [this, number] {
      std::unique_lock<std::mutex> lock(WorksLock);
      RanOn[number] = std::this_thread::get_id();
      ++Running;
      Changed.notify_all();
      Changed.wait(lock, [&] { return AllOpen || Opened.count(number) > 0; });
      --Running;
      Done.insert(number);
      Changed.notify_all();
    };
  }
  void Open(int number) {
    std::lock_guard<std::mutex> lock(WorksLock);
    Opened.insert(number);
    Changed.notify_all();
  }
  void OpenAll() {
    std::lock_guard<std::mutex> lock(WorksLock);
    AllOpen = true;
    Changed.notify_all();
  }
  bool WaitUntil(const std::function<bool()>& condition) {
    std::unique_lock<std::mutex> lock(WorksLock);
    return Changed.wait_for(lock, kEventDeadline, condition);
  }
  bool WaitUntilDone(int number) { return WaitUntil([&] { return Done.count(number) > 0; }); }

  std::mutex WorksLock;  // guards every field below
  std::condition_variable Changed;
  std::map<int, std::thread::id> RanOn;
  std::set<int> Opened;
  std::set<int> Done;
  int Running = 0;
  bool AllOpen = false;
};

// Settings with the given idle time and cap, and AfterBurst.
ConnectionThreads::Settings SettingsOf(std::chrono::milliseconds idle_time, std::size_t max_waiting = 64,
                                       std::function<void()> after_burst = {}) {
  ConnectionThreads::Settings settings;
  settings.IdleTime = idle_time;
  settings.MaxWaiting = max_waiting;
  settings.AfterBurst = std::move(after_burst);
  return settings;
}

using test::EventuallyHolds;

class ConnectionThreadsTest : public testing::Test {
 protected:
  // Long idle times unless a test is about ending idle threads, so that no
  // thread ends while a slow machine runs a test of something else.
  void StartThreads(ConnectionThreads::Settings settings = SettingsOf(kEventDeadline)) {
    Threads = std::make_unique<ConnectionThreads>(
        [this](std::chrono::milliseconds at_most) { return Connections.TakeNext(at_most); }, std::move(settings));
    Threads->Start();
  }
  void TearDown() override {
    Work.OpenAll();
    Connections.Close();
    Threads.reset();
  }

  FakeConnections Connections;
  Works Work;
  std::unique_ptr<ConnectionThreads> Threads;
};

TEST_F(ConnectionThreadsTest, TwoThreadsWaitAndConnectionsOneAfterAnotherMakeNoThread) {
  StartThreads();
  ASSERT_TRUE(EventuallyHolds([&] { return Threads->Waiting() == 2; }));
  for (int i = 0; i < 20; ++i) {
    Work.Open(i);
    Connections.Push(Work.Held(i));
    ASSERT_TRUE(Work.WaitUntilDone(i));
    ASSERT_TRUE(EventuallyHolds([&] { return Threads->Waiting() == 2; })) << "the thread did not wait again";
  }
  EXPECT_EQ(Threads->Threads(), 2u) << "a thread was made for a lone connection";
  std::lock_guard<std::mutex> lock(Work.WorksLock);
  std::set<std::thread::id> threads;
  for (const auto& [number, thread] : Work.RanOn) threads.insert(thread);
  EXPECT_LE(threads.size(), 2u);
}

TEST_F(ConnectionThreadsTest, EveryHeldConnectionHasAThreadOfItsOwnAndAThreadStillWaits) {
  constexpr int kHeld = 50;
  StartThreads();
  for (int i = 0; i < kHeld; ++i) Connections.Push(Work.Held(i));
  ASSERT_TRUE(Work.WaitUntil([&] { return Work.Running == kHeld; })) << "held connections waited for a thread";
  // Each thread that took the last waiting place made another one first.
  EXPECT_TRUE(EventuallyHolds([&] { return Threads->Waiting() >= 1; }));
  EXPECT_GE(Threads->Threads(), static_cast<std::size_t>(kHeld + 1));
  std::lock_guard<std::mutex> lock(Work.WorksLock);
  std::set<std::thread::id> threads;
  for (const auto& [number, thread] : Work.RanOn) threads.insert(thread);
  EXPECT_EQ(threads.size(), static_cast<std::size_t>(kHeld));
}

TEST_F(ConnectionThreadsTest, AfterABurstTheExtraThreadsEndAndTwoStay) {
  StartThreads(SettingsOf(50ms, 4));
  constexpr int kBurst = 30;
  for (int i = 0; i < kBurst; ++i) Connections.Push(Work.Held(i));
  ASSERT_TRUE(Work.WaitUntil([&] { return Work.Running == kBurst; }));
  Work.OpenAll();
  ASSERT_TRUE(Work.WaitUntil([&] { return Work.Done.size() == kBurst; }));
  EXPECT_TRUE(EventuallyHolds([&] { return Threads->Threads() == 2; })) << Threads->Threads() << " threads stayed";
  EXPECT_TRUE(EventuallyHolds([&] { return Threads->Waiting() == 2; }));
  // The two that stay, stay: they still wait after many idle times, and take
  // the next connection.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Threads->Threads(), 2u);
  Connections.Push(Work.Held(kBurst));
  EXPECT_TRUE(Work.WaitUntilDone(kBurst));
}

// The burst's threads end together; the one that leaves the staying threads
// alone reports the burst as over, once, however their idle waits interleave.
// A few threads made beside the staying ones are no burst.
class ConnectionThreadsBurstTest : public ConnectionThreadsTest, public testing::WithParamInterface<int> {};

TEST_P(ConnectionThreadsBurstTest, ABurstIsReportedOverOnceWhenItsThreadsHaveEnded) {
  const int burst = GetParam();
  std::mutex calls_lock;  // guards calls
  int calls = 0;
  StartThreads(SettingsOf(20ms, 16, [&] {
    std::lock_guard<std::mutex> lock(calls_lock);
    ++calls;
  }));
  ASSERT_TRUE(EventuallyHolds([&] { return Threads->Waiting() == 2; }));
  // Two more than the burst: the staying threads are held too.
  for (int i = 0; i < burst + 2; ++i) Connections.Push(Work.Held(i));
  ASSERT_TRUE(Work.WaitUntil([&] { return Work.Running == burst + 2; }));
  Work.OpenAll();  // every thread starts its idle wait at about the same moment
  // The report runs before its thread leaves, so it has run once two are left.
  ASSERT_TRUE(EventuallyHolds([&] { return Threads->Threads() == 2; }));
  {
    std::lock_guard<std::mutex> lock(calls_lock);
    EXPECT_EQ(calls, burst > 4 ? 1 : 0);
  }
  Connections.Close();
  Threads.reset();
  std::lock_guard<std::mutex> lock(calls_lock);
  EXPECT_EQ(calls, burst > 4 ? 1 : 0) << "the end of the threads was taken for a burst";
}

INSTANTIATE_TEST_SUITE_P(Bursts, ConnectionThreadsBurstTest, testing::Values(16, 3));

// A failure to take a connection costs that connection, not the thread, nor
// the process: the threads go on taking connections.
TEST_F(ConnectionThreadsTest, AFailedTakeLeavesTheThreadsTakingConnections) {
  Connections.FailTakes(3);
  StartThreads();
  Work.Open(0);
  Connections.Push(Work.Held(0));
  EXPECT_TRUE(Work.WaitUntilDone(0)) << "no thread took the connection";
}

TEST_F(ConnectionThreadsTest, ClosingEndsEveryThreadOnceItsWorkIsDone) {
  StartThreads();
  for (int i = 0; i < 5; ++i) Connections.Push(Work.Held(i));
  ASSERT_TRUE(Work.WaitUntil([&] { return Work.Running == 5; }));
  Connections.Close();
  std::thread opener([&] {
    std::this_thread::sleep_for(100ms);  // lets the destructor wait first; either order must pass
    Work.OpenAll();
  });
  Threads.reset();  // returns only once every thread has ended
  opener.join();
  std::lock_guard<std::mutex> lock(Work.WorksLock);
  EXPECT_EQ(Work.Done.size(), 5u) << "the threads ended before their work was done";
}

}  // namespace
}  // namespace tavro::net
