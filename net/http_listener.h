// A small HTTP/1.1 server: one request per connection, every response with
// "Connection: close" and the connection closed after it, each request served
// on a thread of its own. What a request means is up to its handler.
//
// The life of a connection, file by file:
//   1. net/http_listener.cpp binds the port, on IPv4 and IPv6
//      (net/socket_calls.h, one file per system);
//   2. net/connection_reception.h accepts it and holds it, with every other
//      connection whose request has not come yet, on one thread that waits
//      for them all in one place (net/readiness_poller.h), until the head of
//      its request is there; at the read deadline it closes it unanswered;
//   3. net/connection_threads.h gives it a thread of its own: an idle one, or
//      a new one;
//   4. net/http_session.h reads the rest of the request through
//      net/connection_socket.h (the deadline's reads and writes), reads its
//      credentials (net/basic_credentials.h), runs the handler with an
//      exchange (net/http_exchange.h), writes the response
//      (net/http_response.h) and closes the connection.
//
// Why not a plain loop that accepts and starts a thread per connection: a
// thread costs its creation and some memory for as long as its connection
// lives, and most of a slow or silent client's life is spent before its
// request has come. Held in the reception instead, a flood of such clients
// costs a small record each, and holds up nobody; threads serve requests
// only, and are used again for the next one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "net/http_exchange.h"
#include "net/http_limits.h"

namespace tavro::net {

class HttpListener {
 public:
  // Nothing is bound until Start. `handler` must stay callable until the
  // listener has been destroyed. `after_burst`, when set, runs on a
  // connection thread each time a burst of requests is over and the threads
  // that served it have ended (see net/connection_threads.h).
  HttpListener(std::uint16_t port, HttpHandler handler, HttpLimits limits = {},
               std::function<void()> after_burst = {});

  // Stops accepting and closes the connections whose request has not come,
  // then waits for the requests in progress to end; their deadlines and the
  // handler's own waits bound that.
  ~HttpListener();

  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Binds the port on every local IPv4 address and, where the system has IPv6,
  // on every IPv6 address (a separate IPv6-only socket), then takes
  // connections on both, with no limit on how many. Port 0 lets the system
  // choose one port for both. Throws BindError (AddressInUse() when the port
  // is taken) or the thread creation error. Called once.
  void Start();

  // For tests: the port bound by Start (after binding port 0, the one the
  // system chose).
  std::uint16_t BoundPort() const;

 private:
  // Defined in the implementation: the reception and the threads.
  struct State;
  std::unique_ptr<State> Inner;  // set by the constructor, never replaced
};

}  // namespace tavro::net
