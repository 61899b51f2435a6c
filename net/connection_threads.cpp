#include "net/connection_threads.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "util/thread.h"

namespace tavro::net {

// The counts that decide a thread's next step are atomics: they change on
// every connection, and a lock there would make the threads that take
// connections at once wait for each other.
struct ConnectionThreads::Team {
  TakeNext Take;
  Settings Limits;

  std::atomic<std::size_t> Waiting{0};  // in TakeNext, or about to call it
  std::atomic<std::size_t> Staying{0};  // alive and not decided to end

  mutable std::mutex AliveLock;       // guards Alive
  std::size_t Alive = 0;              // every thread, including those being made
  std::condition_variable LastEnded;  // Alive has become 0
};

namespace {

using Team = ConnectionThreads::Team;

void RunThread(const std::shared_ptr<Team>& team, const ConnectionThreads::Work& first);

// Counts a thread in before it exists, so that the counts never miss it.
void CountIn(Team& team, bool waiting) {
  {
    std::lock_guard<std::mutex> lock(team.AliveLock);
    ++team.Alive;
  }
  ++team.Staying;
  if (waiting) ++team.Waiting;
}

// For a thread that has decided to end, and one that was never made.
void CountOut(Team& team) {
  std::lock_guard<std::mutex> lock(team.AliveLock);
  if (--team.Alive == 0) team.LastEnded.notify_all();
}

// A new thread that serves `first` and then waits, or, without `first`,
// waits at once. Throws the thread creation error.
void AddThread(const std::shared_ptr<Team>& team, ConnectionThreads::Work first) {
  const bool waiting = !first;
  CountIn(*team, waiting);
  try {
    StartDetachedThread(team->Limits.StackSize, [team, first = std::move(first)] { RunThread(team, first); });
  } catch (...) {
    if (waiting) --team->Waiting;
    --team->Staying;
    CountOut(*team);
    throw;
  }
}

// After serving: waits again, unless enough threads wait already.
bool WaitAgain(Team& team) {
  std::size_t waiting = team.Waiting.load();
  do {
    if (waiting >= team.Limits.MaxWaiting) return false;
  } while (!team.Waiting.compare_exchange_weak(waiting, waiting + 1));
  return true;
}

// After an idle wait: stops waiting when another thread waits too, so that
// one always does.
bool StopWaitingIdle(Team& team) {
  std::size_t waiting = team.Waiting.load();
  do {
    if (waiting <= 1) return false;
  } while (!team.Waiting.compare_exchange_weak(waiting, waiting - 1));
  return true;
}

// Serves `work` taken by this thread, or has a new thread serve it when no
// other thread waits for the next connection. True when this thread is
// waiting again.
bool Serve(const std::shared_ptr<Team>& team, const ConnectionThreads::Work& work) {
  if (team->Waiting.fetch_sub(1) == 1) {
    try {
      AddThread(team, work);
      ++team->Waiting;
      return true;
    } catch (const std::exception&) {
      // No thread can be made: this one serves. Connections wait meanwhile;
      // none is lost.
    }
  }
  work();
  return WaitAgain(*team);
}

// Waits for connections and serves them, until the team ends, the thread is
// not needed after an idle wait, or enough threads wait already. True when
// it ended idle.
bool TakeAndServe(const std::shared_ptr<Team>& team) {
  for (;;) {
    ConnectionThreads::Next next = team->Take();
    if (next.Ended) {
      --team->Waiting;
      return false;
    }
    if (!next.Serve) {
      if (StopWaitingIdle(*team)) return true;
      continue;
    }
    if (!Serve(team, next.Serve)) return false;
  }
}

void RunThread(const std::shared_ptr<Team>& team, const ConnectionThreads::Work& first) {
  bool ended_idle = false;
  if (!first) {
    ended_idle = TakeAndServe(team);
  } else {
    first();
    if (WaitAgain(*team)) ended_idle = TakeAndServe(team);
  }
  // The report runs before the thread counts itself out, so that whoever
  // sees a single thread left also sees the report made.
  const bool last_of_burst = team->Staying.fetch_sub(1) == 2 && ended_idle;
  if (last_of_burst && team->Limits.AfterBurst) team->Limits.AfterBurst();
  CountOut(*team);
}

}  // namespace

ConnectionThreads::ConnectionThreads(TakeNext take_next, Settings settings) : Shared(std::make_shared<Team>()) {
  Shared->Take = std::move(take_next);
  Shared->Limits = std::move(settings);
}

ConnectionThreads::~ConnectionThreads() {
  std::unique_lock<std::mutex> lock(Shared->AliveLock);
  Shared->LastEnded.wait(lock, [this] { return Shared->Alive == 0; });
}

void ConnectionThreads::Start() { AddThread(Shared, {}); }

std::size_t ConnectionThreads::Threads() const {
  std::lock_guard<std::mutex> lock(Shared->AliveLock);
  return Shared->Alive;
}

std::size_t ConnectionThreads::Waiting() const { return Shared->Waiting.load(); }

}  // namespace tavro::net
