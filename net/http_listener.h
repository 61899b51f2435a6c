// A small HTTP/1.1 server: one thread per connection, one request per
// connection, every response with "Connection: close" and the connection
// closed after it. It parses requests, reads Basic credentials and writes
// responses; what a request means is up to its handler.
//
// The listener's own answers: a method other than GET, HEAD or POST gets 200
// with an empty body and never reaches the handler; an "Authorization" header
// with a scheme other than Basic closes the connection without any response.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "net/http_exchange.h"

namespace tavro::net {

// Protection against clients that send too much or too little. A request that
// breaks a limit is answered with 431 (head), 413 (body) or 400 (unreadable),
// and its connection is closed; one that misses the read deadline is closed
// without an answer.
struct HttpLimits {
  // Request line and headers together. Browsers send well under 2 KiB.
  std::size_t MaxHeadBytes = 8 * 1024;
  // The body is read and dropped: no route takes one.
  std::size_t MaxBodyBytes = 64 * 1024;
  // From the accepted connection to the last byte of the request, so that a
  // client sending nothing, or a byte at a time, frees its thread in time.
  std::chrono::milliseconds ReadDeadline{10'000};
  // For writing the response once the handler has produced it.
  std::chrono::milliseconds WriteDeadline{10'000};
};

// Stack of each connection thread. The handler runs on it, with everything it
// calls; 256 KiB leaves ample room for that and lets many connections wait at
// once without reserving much.
inline constexpr std::size_t kConnectionStackSize = 256 * 1024;

class HttpListener {
 public:
  // Runs on the connection's thread for every GET, HEAD or POST request that
  // passed the listener's own checks. It answers through the exchange; an error
  // it raises before answering becomes a 500 response with the error's message.
  // For HEAD the listener sends the same headers without the body.
  using Handler = std::function<void(HttpExchange& exchange)>;

  // Nothing is bound until Start. `handler` must stay callable until the
  // listener has been destroyed.
  HttpListener(std::uint16_t port, Handler handler, HttpLimits limits = {});

  // Stops accepting, then waits for the connections in progress to end; their
  // deadlines and the handler's own waits bound that.
  ~HttpListener();

  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Binds the port on every local IPv4 address and, where the system has IPv6,
  // on every IPv6 address (a separate IPv6-only socket), then accepts
  // connections on one thread per socket. Port 0 lets the system choose one
  // port for both. Throws BindError (kAddressInUseMessage when the port is
  // taken) or the thread creation error. Called once.
  void Start();

  // The port bound by Start.
  std::uint16_t BoundPort() const;

  // Defined in the implementation: the bound sockets, the handler and the count
  // of connections in progress, shared with the connection threads.
  struct State;

 private:
  std::shared_ptr<State> Shared;  // set by the constructor, never replaced
};

}  // namespace tavro::net
