// A small HTTP/1.1 server: one request per connection, every response with
// "Connection: close" and the connection closed after it. What a request
// means is up to its handler.
//
// The life of a connection:
//   1. an acceptor (IPv4, and IPv6 where the system has it) takes it with
//      async_accept and gives it a strand of its own; on Linux the system
//      offers a connection for accepting only once its request has begun to
//      arrive (net/listen_options.h);
//   2. net/http_session.h reads the request, hands it to the handler as an
//      exchange (net/http_exchange.h), writes the response when it comes and
//      closes the connection;
//   3. meanwhile the connection holds its socket and a little memory, and no
//      thread: the listener's few threads run every connection's next step.
//
// Running out of descriptors pauses accepting for a moment: the clients wait
// in the system's queue and are taken once descriptors are free again.
#pragma once

#include <cstdint>
#include <memory>

#include "net/http_exchange.h"
#include "net/http_limits.h"

namespace tavro::net {

class HttpListener {
 public:
  // The threads that run every connection's steps, however many connections
  // there are. The handler runs on them, so it must not wait.
  static constexpr int kThreads = 2;

  // Nothing is bound until Start. `handler` is called on the listener's
  // threads.
  HttpListener(std::uint16_t port, HttpHandler handler, HttpLimits limits = {});

  // Stops accepting and serving, closes every connection and ends the
  // threads. Every exchange handed to the handler must have been let go.
  ~HttpListener();

  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Binds the port on every local IPv4 address and, where the system has IPv6,
  // on every IPv6 address (a separate IPv6-only socket), then takes
  // connections on both, with no limit on how many. Port 0 lets the system
  // choose one port for both. Throws BindError (AddressInUse() when the port
  // is taken) or the thread creation error. Called once.
  void Start();

  // The port bound by Start (after binding port 0, the one the system chose).
  std::uint16_t BoundPort() const;

 private:
  // Defined in the implementation: the io_context, the acceptors, the threads.
  struct State;
  std::unique_ptr<State> Inner;  // set by the constructor, never replaced
};

}  // namespace tavro::net
