// The threads that take and serve connections, one thread per connection, in
// turns (leader and followers): one thread, the leader, waits for the next
// connection. Once it has one, it hands the lead to a waiting follower and
// serves the connection itself; when no follower waits, it keeps the lead and
// a new thread serves the connection, so that under a flood the next accept
// waits only for a thread's creation, not for a new thread's first turn on a
// core. So a new connection is taken as soon as it comes however many are
// being served, and under a stream of short requests a few threads serve
// them all.
//
// A thread that has served its connection waits among the followers; one
// that has waited IdleTime in vain ends, so after a burst only the leader
// stays.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tavro::net {

class ConnectionThreads {
 public:
  // The work that serves one connection.
  using Work = std::function<void()>;
  // Runs on the leader, one call at a time: waits for the next connection
  // and returns the work that serves it, or an empty Work once no more will
  // come; every thread then ends once its work is done.
  using TakeNext = std::function<Work()>;

  struct Settings {
    std::size_t StackSize = 256 * 1024;
    std::chrono::milliseconds IdleTime{1000};
    // Followers beyond this end at once instead of waiting.
    std::size_t MaxFollowers = 16;
    // Called, when set, on the last follower's thread as it ends after
    // waiting in vain and leaves the leader alone: the burst that needed the
    // threads is over.
    std::function<void()> AfterBurst;
  };

  // Nothing runs until Start. `take_next` must stay callable until the
  // object has been destroyed.
  ConnectionThreads(TakeNext take_next, Settings settings);

  // Waits until every thread has ended: the owner must first make TakeNext
  // return an empty Work (by closing what it waits on). Work in progress is
  // waited for.
  ~ConnectionThreads();

  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Makes the first leader. Throws the thread creation error. Called once.
  void Start();

  // How many threads exist now, and how many of them wait for a connection
  // (the leader and the followers): for tests and diagnostics.
  std::size_t Threads() const;
  std::size_t Waiting() const;

  // Defined in the implementation: the counts and the leader's seat, shared
  // with the threads.
  struct Team;

 private:
  std::shared_ptr<Team> Shared;  // set by the constructor, never replaced
};

}  // namespace tavro::net
