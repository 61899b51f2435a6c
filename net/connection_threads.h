// The threads that serve connections: one thread for each connection being
// served, however many that is. Idle threads wait all at once in TakeNext
// (the listener's reception); the one that is given a connection serves it
// itself, so no thread hands a connection to another. When it was the last
// one waiting, it first makes another thread to wait in its place, so that
// the next connection never waits for a connection in progress.
//
// A thread that has served its connection waits again. Two threads wait for
// good: a lone request now and then (a browser polling a page) finds one and
// leaves the other waiting, and makes no thread at all. Threads beyond those
// two end once they have waited a while in vain.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tavro::net {

class ConnectionThreads {
 public:
  // What serves one connection. It must not throw; if it does, the error is
  // dropped and the thread carries on.
  using Work = std::function<void()>;

  // Waits, at most `at_most`, for the next work; empty when there is none:
  // the wait ran out, what came needed no work, or the threads end. Called by
  // every waiting thread at once; each piece of work goes to one of them.
  // When it throws, the thread pauses briefly, then waits again.
  using TakeNext = std::function<Work(std::chrono::milliseconds at_most)>;

  struct Settings {
    std::size_t StackSize = 256 * 1024;
    // A thread beyond the two that stay ends once it has waited this long
    // without work.
    std::chrono::milliseconds IdleTime{1000};
    // A thread that has done its work ends at once, instead of waiting, when
    // this many wait already: after a large burst, only as many threads stay
    // for a moment as the next burst may use.
    std::size_t MaxWaiting = 64;
    // Called, when set, when a burst that made more than a few threads is
    // over: on the last of its threads, as it ends and leaves the two that
    // stay. Not after work that the staying threads did alone.
    std::function<void()> AfterBurst;
  };

  // Nothing runs until Start. `take_next` must stay callable until the
  // object has been destroyed.
  ConnectionThreads(TakeNext take_next, Settings settings);

  // Waits until every thread has ended: the owner must first make TakeNext
  // return at once, now and later (by closing what it waits on). Work in
  // progress is waited for.
  ~ConnectionThreads();

  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Makes the two threads that wait. Throws the thread creation error.
  // Called once.
  void Start();

  // For tests: how many threads exist, and how many of them wait for work.
  std::size_t Threads() const;
  std::size_t Waiting() const;

 private:
  // Defined in the implementation: the threads' shared state under one lock.
  struct State;
  std::shared_ptr<State> Inner;  // shared with every thread; set by the constructor, never replaced
};

}  // namespace tavro::net
