// A small HTTP/1.1 server: one request per connection, every response with
// "Connection: close" and the connection closed after it, each request served
// on a thread of its own. What a request means is up to its handler.
//
// The life of a connection, file by file:
//   1. net/http_listener.cpp binds the port, on IPv4 and IPv6
//      (net/socket_calls.h, one file per system);
//   2. net/connection_threads.h keeps idle threads waiting, all at once, in
//      net/connection_reception.h, which watches the listening sockets and
//      every connection whose request has not come yet in one place
//      (net/readiness_poller.h): the thread woken for a new connection
//      accepts it; when its request head is there, that thread serves it,
//      else the reception holds it until its head comes (and the thread that
//      sees that serves it) or closes it unanswered at the read deadline;
//   3. net/http_session.h, on the serving thread, reads the rest of the
//      request through net/connection_socket.h (reads and writes with a
//      deadline), reads its credentials (net/basic_credentials.h), runs the
//      handler with an exchange (net/http_exchange.h), writes the response
//      (net/http_response.h) and closes the connection.
//
// On Linux the system offers a connection for accepting only once its
// request has begun to come (net/socket_calls.h), so the thread woken for it
// nearly always serves it at once.
//
// Why not a plain loop that accepts and starts a thread per connection: a
// thread costs its creation and some memory for as long as its connection
// lives, and a slow or silent client spends most of its life before its
// request has come. Held by the reception instead, a flood of such clients
// costs a small record each and holds up nobody. And a thread that takes a
// connection serves it itself, so no thread hands a connection to another:
// waking a second thread for every request would cost more than serving it.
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
  // that served it have ended (see net/connection_threads.h), and each time
  // the last of many connections held at once without a request has gone
  // (see net/connection_reception.h).
  HttpListener(std::uint16_t port, HttpHandler handler, HttpLimits limits = {},
               std::function<void()> after_burst = {});

  // Stops accepting, waits for the requests in progress to end (their
  // deadlines and the handler's own waits bound that), then closes the
  // connections whose request has not come.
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
