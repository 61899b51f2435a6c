// The connection threads with work of the test's own, no sockets: which
// thread runs what, how many there are, and when they end.
#include "net/connection_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tavro::net {
namespace {

using namespace std::chrono_literals;

// Generous: only broken threads come anywhere near it.
constexpr auto kEventDeadline = 30s;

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
ConnectionThreads::Settings SettingsOf(std::chrono::milliseconds idle_time, std::size_t max_idle = 64,
                                       std::function<void()> after_burst = {}) {
  ConnectionThreads::Settings settings;
  settings.IdleTime = idle_time;
  settings.MaxIdle = max_idle;
  settings.AfterBurst = std::move(after_burst);
  return settings;
}

// Polls a count of the threads until `good` holds; false after the deadline.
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
  // Long idle times unless a test is about ending idle threads, so that no
  // thread ends while a slow machine runs a test of something else.
  void StartThreads(ConnectionThreads::Settings settings = SettingsOf(kEventDeadline)) {
    Threads = std::make_unique<ConnectionThreads>(std::move(settings));
  }
  void TearDown() override {
    Work.OpenAll();
    Threads.reset();
  }

  Works Work;
  std::unique_ptr<ConnectionThreads> Threads;
};

TEST_F(ConnectionThreadsTest, EveryPieceOfWorkInProgressHasAThreadOfItsOwn) {
  constexpr int kHeld = 50;
  StartThreads();
  for (int i = 0; i < kHeld; ++i) Threads->Run(Work.Held(i));
  ASSERT_TRUE(Work.WaitUntil([&] { return Work.Running == kHeld; })) << "work waited for a thread";
  EXPECT_EQ(Threads->Threads(), static_cast<std::size_t>(kHeld));
  std::lock_guard<std::mutex> lock(Work.WorksLock);
  std::set<std::thread::id> threads;
  for (const auto& [number, thread] : Work.RanOn) threads.insert(thread);
  EXPECT_EQ(threads.size(), static_cast<std::size_t>(kHeld));
}

TEST_F(ConnectionThreadsTest, WorkOneAfterAnotherIsDoneByOneThread) {
  StartThreads();
  for (int i = 0; i < 20; ++i) {
    Work.Open(i);
    Threads->Run(Work.Held(i));
    ASSERT_TRUE(Work.WaitUntilDone(i));
    ASSERT_TRUE(EventuallyHolds([&] { return Threads->Idle() == 1; })) << "the thread did not wait again";
  }
  EXPECT_EQ(Threads->Threads(), 1u);
  std::lock_guard<std::mutex> lock(Work.WorksLock);
  for (const auto& [number, thread] : Work.RanOn) EXPECT_EQ(thread, Work.RanOn[0]) << "work " << number;
}

TEST_F(ConnectionThreadsTest, TheThreadThatBecameIdleLastIsGivenTheNextWork) {
  StartThreads();
  Threads->Run(Work.Held(0));
  Threads->Run(Work.Held(1));
  ASSERT_TRUE(Work.WaitUntil([&] { return Work.Running == 2; }));
  Work.Open(1);
  ASSERT_TRUE(EventuallyHolds([&] { return Threads->Idle() == 1; }));
  Work.Open(0);
  ASSERT_TRUE(EventuallyHolds([&] { return Threads->Idle() == 2; }));
  Work.Open(2);
  Threads->Run(Work.Held(2));
  ASSERT_TRUE(Work.WaitUntilDone(2));
  EXPECT_EQ(Threads->Threads(), 2u) << "a thread was made although two were idle";
  std::lock_guard<std::mutex> lock(Work.WorksLock);
  EXPECT_EQ(Work.RanOn[2], Work.RanOn[0]);
}

TEST_F(ConnectionThreadsTest, AfterABurstTheIdleThreadsEndAndOneStays) {
  StartThreads(SettingsOf(50ms, 4));
  constexpr int kBurst = 30;
  for (int i = 0; i < kBurst; ++i) Threads->Run(Work.Held(i));
  ASSERT_TRUE(Work.WaitUntil([&] { return Work.Running == kBurst; }));
  Work.OpenAll();
  ASSERT_TRUE(Work.WaitUntil([&] { return Work.Done.size() == kBurst; }));
  EXPECT_TRUE(EventuallyHolds([&] { return Threads->Threads() == 1; })) << Threads->Threads() << " threads stayed";
  EXPECT_EQ(Threads->Idle(), 1u);
  // The one that stays, stays: it still waits after many idle times, and
  // takes the next work.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Threads->Threads(), 1u);
  Threads->Run(Work.Held(kBurst));
  EXPECT_TRUE(Work.WaitUntilDone(kBurst));
}

// The burst's threads end together; the one that leaves the staying thread
// alone reports the burst as over, once, however their idle waits interleave.
// A few threads made beside the staying one are no burst.
TEST_F(ConnectionThreadsTest, ABurstIsReportedOverOnceWhenItsThreadsHaveEnded) {
  for (const int burst : {16, 3}) {
    SCOPED_TRACE(burst);
    std::mutex calls_lock;  // guards calls
    int calls = 0;
    StartThreads(SettingsOf(20ms, 16, [&] {
      std::lock_guard<std::mutex> lock(calls_lock);
      ++calls;
    }));
    Work.OpenAll();
    Threads->Run(Work.Held(-1));  // the thread that stays
    ASSERT_TRUE(EventuallyHolds([&] { return Threads->Idle() == 1; }));
    {
      std::lock_guard<std::mutex> lock(Work.WorksLock);
      Work.AllOpen = false;
    }
    for (int i = 0; i < burst; ++i) Threads->Run(Work.Held(i));
    ASSERT_TRUE(Work.WaitUntil([&] { return Work.Running == burst; }));
    Work.OpenAll();  // every thread starts its idle wait at about the same moment
    // The report runs before its thread leaves, so it has run once one is left.
    ASSERT_TRUE(EventuallyHolds([&] { return Threads->Threads() == 1; }));
    {
      std::lock_guard<std::mutex> lock(calls_lock);
      EXPECT_EQ(calls, burst > 4 ? 1 : 0);
    }
    Threads.reset();
    std::lock_guard<std::mutex> lock(calls_lock);
    EXPECT_EQ(calls, burst > 4 ? 1 : 0) << "the end of the threads was taken for a burst";
  }
}

TEST_F(ConnectionThreadsTest, DestroyingWaitsForTheWorkInProgressAndEndsEveryThread) {
  StartThreads();
  for (int i = 0; i < 5; ++i) Threads->Run(Work.Held(i));
  ASSERT_TRUE(Work.WaitUntil([&] { return Work.Running == 5; }));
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
