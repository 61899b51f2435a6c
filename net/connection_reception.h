// The listener's reception: it takes every new connection and holds it until
// the head of its request is there, then hands it on, with the bytes read so
// far, to be served on a thread of its own. All connections whose request has
// not yet come wait here together, on the reception's one thread, in one
// place (net/readiness_poller.h); one that is still waiting at its read
// deadline, or whose client leaves, is closed here unanswered. So a client
// that connects and sends nothing, or sends its header a byte at a time,
// costs a small record here and no thread, and holds up nobody.
#pragma once

#include <functional>
#include <memory>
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
  // Takes an arrival on the reception's thread; it must not wait for the
  // connection to be served. An error it raises closes that connection.
  using Deliver = std::function<void(Arrival arrival)>;

  // Takes over the listening sockets, and closes them when destroyed.
  // Nothing is accepted until Start. Throws std::system_error when the
  // system gives no poller.
  ConnectionReception(std::vector<SocketHandle> listening, const HttpLimits& limits, Deliver deliver);

  // Stops taking connections, then closes those it holds and the listening
  // sockets. Arrivals already delivered are not touched.
  ~ConnectionReception();

  ConnectionReception(const ConnectionReception&) = delete;
  ConnectionReception& operator=(const ConnectionReception&) = delete;

  // Starts the reception's thread. Throws the thread creation error. Called
  // once.
  void Start();

 private:
  // Defined in the implementation: the sockets, the held connections and the
  // thread, which alone uses them once started.
  struct State;
  std::unique_ptr<State> Inner;  // set by the constructor, never replaced
};

}  // namespace tavro::net
