// Waiting for many sockets at once: the one place where the listener's idle
// threads wait, together, for new connections and for the requests of the
// connections it holds. net/readiness_poller_linux.cpp (epoll) and
// net/readiness_poller_windows.cpp (WSAPoll) implement it.
//
// Any number of threads may wait at once, and each report goes to one of
// them. A socket is watched for one report at a time: once reported ready to
// read, it is reported no more until Rearm, so that no two threads are given
// the same socket. Every operation may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "net/socket_handle.h"

namespace tavro::net {

class ReadinessPoller {
 public:
  // Throws std::system_error when the system gives no poller.
  ReadinessPoller();
  ~ReadinessPoller();

  ReadinessPoller(const ReadinessPoller&) = delete;
  ReadinessPoller& operator=(const ReadinessPoller&) = delete;

  // Watches `socket`, which is not watched yet: a wait reports `key` when
  // the socket has something to read, has been ended by its peer or has
  // failed. Throws std::system_error when the system refuses.
  void Add(SocketHandle socket, std::uint64_t key);
  // Watches a socket added before for one more report, with `key`. Throws
  // std::system_error when the system refuses.
  void Rearm(SocketHandle socket, std::uint64_t key);
  // Stops watching `socket`: it is not reported again, and it may be closed,
  // or handed on, and its handle reused, afterwards.
  void Remove(SocketHandle socket);

  // Waits until a watched socket is ready, `timeout` has passed, or Close has
  // been called, and takes one report: the key of the socket reported
  // ready, or nothing.
  std::optional<std::uint64_t> WaitForOne(std::chrono::milliseconds timeout);

  // Ends every wait, now and later, at once.
  void Close();

 private:
  // Defined in each platform's file: the system's poller and its wake-up.
  struct State;
  std::unique_ptr<State> Inner;  // set by the constructor, never replaced
};

}  // namespace tavro::net
