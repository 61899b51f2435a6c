// The threads that serve connections: one thread for each connection being
// served, however many that is. A thread that has served its connection
// waits a while for the next one instead of ending, so that a stream of
// requests is served by the same few threads instead of a new thread each:
// creating a thread costs more than serving a page.
//
// The thread that became idle last is the first to be given work (its stack
// and caches are still warm), so the ones idle longest are those whose wait
// runs out. One thread stays waiting for good: a lone request now and then
// (a browser polling a page) always finds it and makes no thread at all.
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

  struct Settings {
    std::size_t StackSize = 256 * 1024;
    // A thread beyond the one that stays ends once it has waited this long
    // for work in vain.
    std::chrono::milliseconds IdleTime{1000};
    // A thread that has done its work ends at once, instead of waiting, when
    // this many wait already: after a large burst, only as many threads stay
    // for a moment as the next burst may use.
    std::size_t MaxIdle = 64;
    // Called, when set, when a burst that made more than a few threads is
    // over: on the last of its threads, as it ends and leaves the one that
    // stays. Not after work that the staying thread did alone, nor after a
    // request or two that came while another was served.
    std::function<void()> AfterBurst;
  };

  explicit ConnectionThreads(Settings settings);

  // Ends the idle threads and waits until every thread has ended, busy ones
  // once their work is done. No Run may be called meanwhile or after.
  ~ConnectionThreads();

  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Runs `work` on a thread of its own: the idle thread that became idle last,
  // or a new thread when none is idle. When no thread can be made (the system
  // refuses), `work` waits until a thread has done its own and takes it; it is
  // never dropped. Called by one thread at a time.
  void Run(Work work);

  // For tests: how many threads exist, and how many of them wait for work.
  std::size_t Threads() const;
  std::size_t Idle() const;

 private:
  // Defined in the implementation: the threads' shared state under one lock.
  struct State;
  std::shared_ptr<State> Inner;  // shared with every thread; set by the constructor, never replaced
};

}  // namespace tavro::net
