#include "net/connection_threads.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "util/thread.h"

namespace tavro::net {
namespace {

// The one thread that waits for good once a burst is over.
constexpr std::size_t kStaying = 1;

// A burst that made no more threads than this beside the staying one leaves
// too little behind for AfterBurst to give back: a request that came while
// another was served, say.
constexpr std::size_t kFewThreads = 4;

// Runs one piece of work; its error, should it throw, is dropped.
void RunWork(const ConnectionThreads::Work& work) {
  try {
    work();
  } catch (...) {
  }
}

}  // namespace

// Every field is guarded by ThreadsLock. Invariants, whenever the lock is
// free:
//   - Idle holds exactly the threads that wait in NextWork; each of them is
//     counted in Staying;
//   - Staying <= Alive; Alive - Staying threads have decided to end and are
//     on their way out (running AfterBurst, say);
//   - Unserved is empty unless a thread could not be made and no thread was
//     idle then; threads take it before they wait.
struct ConnectionThreads::State {
  // A thread while it is idle. Shared: the thread that gives it work wakes
  // it after letting go of the lock, when the idle thread may already be done.
  struct IdleThread {
    std::condition_variable Wake;
    Work Next;         // given by GiveToIdle
    bool End = false;  // set by the destructor
  };

  Settings Limits;  // set by the constructor, read-only afterwards

  std::mutex ThreadsLock;
  std::size_t Alive = 0;              // every thread, counted in before it is made
  std::size_t Staying = 0;            // threads not decided to end
  std::size_t MadeInBurst = 0;        // threads made beside the staying one since Staying was last kStaying
  std::vector<std::shared_ptr<IdleThread>> Idle;  // the one that became idle last at the back
  std::deque<Work> Unserved;          // work that found no thread
  bool Ending = false;                // the destructor runs: idle threads end
  std::condition_variable LastEnded;  // Alive has become 0

  // Gives `work` to the idle thread that became idle last, and returns it
  // to be woken once ThreadsLock is free (so that it does not wake only to
  // wait for the lock); null when none is idle. ThreadsLock held.
  std::shared_ptr<IdleThread> GiveToIdle(Work& work) {
    if (Idle.empty()) return nullptr;
    std::shared_ptr<IdleThread> idle = std::move(Idle.back());
    Idle.pop_back();
    idle->Next = std::move(work);
    return idle;
  }

  // Waits for the calling thread's next work; ThreadsLock held by `lock`.
  // False when the thread is to end: the threads end, enough wait already,
  // or its idle wait ran out while another thread stays. On false the thread
  // is no longer counted in Staying.
  bool NextWork(std::unique_lock<std::mutex>& lock, Work& work) {
    if (!Unserved.empty()) {
      work = std::move(Unserved.front());
      Unserved.pop_front();
      return true;
    }
    if (Ending || Idle.size() >= Limits.MaxIdle) {
      --Staying;
      return false;
    }
    const auto self = std::make_shared<IdleThread>();
    Idle.push_back(self);
    const auto woken = [&] { return self->Next || self->End; };
    for (;;) {
      // A thread beyond the one that stays waits at most the idle time; the
      // one that stays waits, without waking meanwhile, until it is given
      // work or the threads end.
      if (Staying > kStaying) {
        self->Wake.wait_for(lock, Limits.IdleTime, woken);
      } else {
        self->Wake.wait(lock, woken);
      }
      if (self->Next) {  // GiveToIdle took it off Idle
        work = std::move(self->Next);
        return true;
      }
      if (self->End || Staying > kStaying) break;
    }
    if (!self->End) Idle.erase(std::find(Idle.begin(), Idle.end(), self));
    --Staying;
    return false;
  }

  // The body of each thread: `work` first, then whatever NextWork gives.
  static void RunThread(const std::shared_ptr<State>& state, Work work) {
    bool burst_over = false;
    {
      std::unique_lock<std::mutex> lock(state->ThreadsLock, std::defer_lock);
      for (;;) {
        RunWork(work);
        work = nullptr;
        lock.lock();
        if (!state->NextWork(lock, work)) break;
        lock.unlock();
      }
      if (state->Staying == kStaying && !state->Ending) {
        burst_over = state->MadeInBurst > kFewThreads;
        state->MadeInBurst = 0;
      }
    }
    // Before the thread counts itself out, so that whoever sees the threads
    // back to the one that stays also sees the burst reported.
    if (burst_over && state->Limits.AfterBurst) RunWork(state->Limits.AfterBurst);
    std::lock_guard<std::mutex> lock(state->ThreadsLock);
    if (--state->Alive == 0) state->LastEnded.notify_all();
  }
};

ConnectionThreads::ConnectionThreads(Settings settings) : Inner(std::make_shared<State>()) {
  Inner->Limits = std::move(settings);
}

ConnectionThreads::~ConnectionThreads() {
  std::unique_lock<std::mutex> lock(Inner->ThreadsLock);
  Inner->Ending = true;
  for (const std::shared_ptr<State::IdleThread>& idle : Inner->Idle) {
    idle->End = true;
    idle->Wake.notify_one();
  }
  Inner->Idle.clear();
  Inner->LastEnded.wait(lock, [this] { return Inner->Alive == 0; });
}

void ConnectionThreads::Run(Work work) {
  std::shared_ptr<State::IdleThread> idle;
  {
    std::lock_guard<std::mutex> lock(Inner->ThreadsLock);
    idle = Inner->GiveToIdle(work);
    if (!idle) {
      // The thread that stays is made once; a burst's threads beside it.
      if (Inner->Staying >= kStaying) ++Inner->MadeInBurst;
      ++Inner->Alive;
      ++Inner->Staying;
    }
  }
  if (idle) return idle->Wake.notify_one();
  try {
    StartDetachedThread(Inner->Limits.StackSize, [state = Inner, work] { State::RunThread(state, work); });
  } catch (...) {
    std::unique_lock<std::mutex> lock(Inner->ThreadsLock);
    --Inner->Alive;
    --Inner->Staying;
    if (Inner->Alive == 0) Inner->LastEnded.notify_all();
    // A thread may have become idle meanwhile; otherwise the first thread
    // that is done with its own work takes it.
    idle = Inner->GiveToIdle(work);
    if (!idle) Inner->Unserved.push_back(std::move(work));
    lock.unlock();
    if (idle) idle->Wake.notify_one();
  }
}

std::size_t ConnectionThreads::Threads() const {
  std::lock_guard<std::mutex> lock(Inner->ThreadsLock);
  return Inner->Alive;
}

std::size_t ConnectionThreads::Idle() const {
  std::lock_guard<std::mutex> lock(Inner->ThreadsLock);
  return Inner->Idle.size();
}

}  // namespace tavro::net
