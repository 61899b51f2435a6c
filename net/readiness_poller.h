// Waiting for many sockets at once: the one place where the listener's
// reception waits, for new connections and for the requests of connections it
// holds. net/readiness_poller_linux.cpp (epoll) and
// net/readiness_poller_windows.cpp (WSAPoll) implement it.
//
// A socket is watched either for one report at a time (a connection: once
// reported ready to read, it is reported no more until Rearm, so it is never
// reported twice for the same bytes, nor while the caller reads it), or for
// as long as it is ready (a listening socket: reported by every Wait while a
// connection waits). Only the thread that calls Wait uses the poller, except
// for Wake.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "net/socket_handle.h"

namespace tavro::net {

class ReadinessPoller {
 public:
  // Throws std::system_error when the system gives no poller.
  ReadinessPoller();
  ~ReadinessPoller();

  ReadinessPoller(const ReadinessPoller&) = delete;
  ReadinessPoller& operator=(const ReadinessPoller&) = delete;

  enum class Reports { kOnce, kWhileReady };

  // Watches `socket`, which is not watched yet: Wait gives `key` when the
  // socket has something to read, has been ended by its peer or has failed,
  // once or for as long as that lasts. Throws std::system_error when the
  // system refuses.
  void Add(SocketHandle socket, void* key, Reports reports);
  // Watches a socket added for kOnce for one more report, with `key`. Throws
  // std::system_error when the system refuses.
  void Rearm(SocketHandle socket, void* key);
  // Stops watching `socket`: it is not reported again, and it may be closed,
  // or handed on, and its handle reused, afterwards.
  void Remove(SocketHandle socket);

  // Waits until a watched socket is ready, `timeout` has passed, or Wake is
  // called, and puts the keys of the sockets reported ready into `ready`
  // (emptied first; empty after a time-out or a wake).
  void Wait(std::chrono::milliseconds timeout, std::vector<void*>& ready);

  // Ends the Wait in progress, or the next one, at once. Any thread.
  void Wake();

 private:
  // Defined in each platform's file: the system's poller and its wake-up.
  struct State;
  std::unique_ptr<State> Inner;  // set by the constructor, never replaced
};

}  // namespace tavro::net
