#include "net/connection_threads.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "util/thread.h"

namespace tavro::net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The threads that wait for good once a burst is over.
constexpr std::size_t kStaying = 2;

// A burst that made no more threads than this leaves too little behind for
// AfterBurst to give back: a request or two that came while others were
// served, say.
constexpr std::size_t kFewThreads = 4;

// How long a staying thread waits in one go; it then simply waits again.
constexpr milliseconds kStayingWait{60'000};

// After TakeNext failed, before the thread waits again.
constexpr milliseconds kTakeRetryPause{100};

// Runs one piece of work; its error, should it throw, is dropped.
void RunWork(const ConnectionThreads::Work& work) {
  try {
    work();
  } catch (...) {
  }
}

}  // namespace

// Every count is guarded by ThreadsLock. Invariants, whenever it is free:
//   - Waiting <= Staying <= Alive: Waiting threads are in TakeNext; Alive -
//     Staying threads have decided to end and are on their way out (running
//     AfterBurst, say); a thread is counted in before it is made;
//   - once Start has returned, and until Ending, Staying >= kStaying unless a
//     thread could not be made.
struct ConnectionThreads::State {
  TakeNext Take;    // set by the constructor, read-only afterwards
  Settings Limits;  // set by the constructor, read-only afterwards

  std::mutex ThreadsLock;
  std::size_t Alive = 0;
  std::size_t Staying = 0;
  std::size_t Waiting = 0;
  std::size_t MadeInBurst = 0;        // threads made beside the staying ones since Staying was last kStaying
  bool Ending = false;                // the destructor runs: threads end instead of waiting
  std::condition_variable LastEnded;  // Alive has become 0

  // Makes a thread that waits. Counted in first, out again when it cannot be
  // made. Throws the thread creation error.
  static void AddThread(const std::shared_ptr<State>& state) {
    {
      std::lock_guard<std::mutex> lock(state->ThreadsLock);
      ++state->Alive;
      ++state->Staying;
    }
    try {
      StartDetachedThread(state->Limits.StackSize, [state] { RunThread(state); });
    } catch (...) {
      std::lock_guard<std::mutex> lock(state->ThreadsLock);
      --state->Alive;
      --state->Staying;
      if (state->Alive == 0) state->LastEnded.notify_all();
      throw;
    }
  }

  Work TakeOrPause(milliseconds at_most) {
    try {
      return Take(at_most);
    } catch (...) {
      // What it was taking is lost (no memory for it, say); the thread is not.
      std::this_thread::sleep_for(kTakeRetryPause);
      return {};
    }
  }

  // How long a waiting thread that has been idle since `idle_since` may wait
  // now. ThreadsLock held.
  milliseconds WaitAllowed(Clock::time_point idle_since) const {
    if (Staying <= kStaying) return kStayingWait;
    const auto left = std::chrono::ceil<milliseconds>(Limits.IdleTime - (Clock::now() - idle_since));
    return std::max(left, milliseconds{0});
  }

  // The body of each thread: wait, serve what comes, wait again, until the
  // thread is not needed. `lock` holds ThreadsLock whenever a count changes.
  static void RunThread(const std::shared_ptr<State>& state) {
    Clock::time_point idle_since = Clock::now();
    std::unique_lock<std::mutex> lock(state->ThreadsLock);
    while (!state->Ending) {
      ++state->Waiting;
      const milliseconds at_most = state->WaitAllowed(idle_since);
      lock.unlock();
      const Work work = state->TakeOrPause(at_most);
      lock.lock();
      --state->Waiting;
      if (!work) {
        if (state->Staying > kStaying && state->WaitAllowed(idle_since) == milliseconds{0}) break;
        continue;
      }
      // The last waiting thread took it: another one waits in its place.
      const bool replace = state->Waiting == 0 && !state->Ending;
      if (replace) ++state->MadeInBurst;
      lock.unlock();
      if (replace) MakeReplacement(state);
      RunWork(work);
      idle_since = Clock::now();
      lock.lock();
      if (state->Waiting >= state->Limits.MaxWaiting) break;
    }
    --state->Staying;
    bool burst_over = false;
    if (state->Staying == kStaying && !state->Ending) {
      burst_over = state->MadeInBurst > kFewThreads;
      state->MadeInBurst = 0;
    }
    lock.unlock();
    // Before the thread counts itself out, so that whoever sees the threads
    // back to the staying ones also sees the burst reported.
    if (burst_over && state->Limits.AfterBurst) RunWork(state->Limits.AfterBurst);
    lock.lock();
    if (--state->Alive == 0) state->LastEnded.notify_all();
  }

  static void MakeReplacement(const std::shared_ptr<State>& state) {
    try {
      AddThread(state);
    } catch (...) {
      // No thread can be made now: the next connection waits until a thread
      // is done with its own; none is lost.
    }
  }
};

ConnectionThreads::ConnectionThreads(TakeNext take_next, Settings settings) : Inner(std::make_shared<State>()) {
  Inner->Take = std::move(take_next);
  Inner->Limits = std::move(settings);
}

ConnectionThreads::~ConnectionThreads() {
  std::unique_lock<std::mutex> lock(Inner->ThreadsLock);
  Inner->Ending = true;
  Inner->LastEnded.wait(lock, [this] { return Inner->Alive == 0; });
}

void ConnectionThreads::Start() {
  for (std::size_t i = 0; i < kStaying; ++i) State::AddThread(Inner);
}

std::size_t ConnectionThreads::Threads() const {
  std::lock_guard<std::mutex> lock(Inner->ThreadsLock);
  return Inner->Alive;
}

std::size_t ConnectionThreads::Waiting() const {
  std::lock_guard<std::mutex> lock(Inner->ThreadsLock);
  return Inner->Waiting;
}

}  // namespace tavro::net
