// The listener's reception: where its idle threads wait, all together, for
// the next connection whose request is there. It accepts new connections and
// holds those whose request head has not come yet, in one place
// (net/readiness_poller.h), until the head is there; then the thread that
// saw it come serves the connection. A connection still waiting at its read
// deadline, or whose client leaves, is closed here unanswered. So a client
// that connects and sends nothing, or sends its header a byte at a time,
// costs a small record here and no thread, and holds up nobody.
//
// It has no thread of its own: every call runs on the calling thread, and
// any number of threads may call NextArrival at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/connection_socket.h"
#include "net/http_limits.h"
#include "net/socket_handle.h"

namespace tavro::net {

class ConnectionReception {
 public:
  // A connection whose request head is there: it ends with an empty line, or
  // it has reached the head limit without one (so that it can be refused).
  struct Arrival {
    ConnectionSocket Socket;  // its deadline is the read deadline, counted from its accept
    std::string Received;     // the bytes read so far: the head, maybe some of the body
  };

  // Takes over the listening sockets, and closes them when destroyed.
  // Throws std::system_error when the system gives no poller (the sockets
  // are closed then). `after_many_held`, when set, runs on a calling thread
  // each time the last of many connections held at once has gone (a flood
  // of slow clients, say), so that what they used can be given back.
  ConnectionReception(std::vector<SocketHandle> listening, const HttpLimits& limits,
                      std::function<void()> after_many_held = {});

  // Closes the connections it holds and the listening sockets. No call may
  // be in progress.
  ~ConnectionReception();

  ConnectionReception(const ConnectionReception&) = delete;
  ConnectionReception& operator=(const ConnectionReception&) = delete;

  // Waits, at most `at_most`, until something happens: a new connection, more
  // bytes of a held one, a read deadline. Gives the connection to serve on the
  // calling thread when its request head is there; nothing otherwise (the
  // wait ran out, what happened needed no serving, or Close was called).
  std::optional<Arrival> NextArrival(std::chrono::milliseconds at_most);

  // Ends every NextArrival, now and later, at once. Any thread.
  void Close();

  // For tests: how many connections it holds now, waiting for their request.
  std::size_t Held() const;

 private:
  // Defined in the implementation: the sockets, the poller and the held
  // connections.
  struct State;
  std::unique_ptr<State> Inner;  // set by the constructor, never replaced
};

}  // namespace tavro::net
