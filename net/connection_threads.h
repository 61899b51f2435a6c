// The threads that take and serve connections, one thread per connection.
// Every idle thread waits in TakeNext itself, all at once, and the system
// hands each new connection to one of them: no hand-over between threads, so
// under a stream of short requests a few threads take and serve them all
// without a thread switch of their own making. When the thread that took a
// connection was the last one waiting, a new thread serves it and the taker
// goes straight back to waiting, so that under a flood the next connection
// waits only for a thread's creation, not for a new thread's first turn on a
// core.
//
// A thread that has served its connection waits again. One whose wait ends
// idle while another thread waits too ends, so after a burst a single thread
// stays.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace tavro::net {

class ConnectionThreads {
 public:
  // The work that serves one connection.
  using Work = std::function<void()>;

  // What one wait for a connection ended with: the work that serves it;
  // neither work nor Ended when the wait ended idle; Ended once no more
  // connections will come, and then every thread ends once its work is done.
  struct Next {
    Work Serve;
    bool Ended = false;
  };
  // Waits for the next connection, but not for ever (the idle time is the
  // taker's to choose). Called by every waiting thread at once.
  using TakeNext = std::function<Next()>;

  struct Settings {
    std::size_t StackSize = 256 * 1024;
    // A thread that has served its connection ends at once, instead of
    // waiting again, when this many wait already. Room for the threads of a
    // few dozen clients that connect again and again: with 16, 50 such
    // clients had a thread made and ended for every fourth connection.
    std::size_t MaxWaiting = 64;
    // Called, when set, on the thread that ends idle and leaves a single
    // thread: the burst that needed the threads is over.
    std::function<void()> AfterBurst;
  };

  // Nothing runs until Start. `take_next` must stay callable until the
  // object has been destroyed.
  ConnectionThreads(TakeNext take_next, Settings settings);

  // Waits until every thread has ended: the owner must first make TakeNext
  // give Ended (by closing what it waits on). Work in progress is waited for.
  ~ConnectionThreads();

  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Makes the first thread. Throws the thread creation error. Called once.
  void Start();

  // How many threads exist now, and how many of them wait for a connection:
  // for tests and diagnostics.
  std::size_t Threads() const;
  std::size_t Waiting() const;

  // Defined in the implementation: the counts, shared with the threads.
  struct Team;

 private:
  std::shared_ptr<Team> Shared;  // set by the constructor, never replaced
};

}  // namespace tavro::net
