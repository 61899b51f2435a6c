// A small HTTP/1.1 server: one thread per connection, one request per
// connection, every response with "Connection: close" and the connection
// closed after it. It parses requests, reads Basic credentials and writes
// responses (see net/http_session.h); what a request means is up to its handler.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "net/http_exchange.h"
#include "net/http_limits.h"

namespace tavro::net {

// Stack of each connection thread. The handler runs on it, with everything it
// calls; 256 KiB leaves ample room for that and lets many connections wait at
// once without reserving much.
inline constexpr std::size_t kConnectionStackSize = 256 * 1024;

// A connection thread that has waited this long for a connection in vain
// ends, unless it is the last one waiting.
inline constexpr std::chrono::milliseconds kConnectionIdleTime{1000};

class HttpListener {
 public:
  using Handler = HttpHandler;

  // Nothing is bound until Start. `handler` must stay callable until the
  // listener has been destroyed. `after_burst`, when set, runs on a
  // connection thread each time a burst of connections is over and the
  // threads that served it have ended (see net/connection_threads.h).
  HttpListener(std::uint16_t port, Handler handler, HttpLimits limits = {},
               std::function<void()> after_burst = {});

  // Stops accepting, then waits for the connections in progress to end; their
  // deadlines and the handler's own waits bound that.
  ~HttpListener();

  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Binds the port on every local IPv4 address and, where the system has IPv6,
  // on every IPv6 address (a separate IPv6-only socket), then takes
  // connections on each (net/connection_threads.h): a new connection is
  // taken at once, however many are being served. Port 0 lets the system
  // choose one port for both. Throws BindError (kAddressInUseMessage when the
  // port is taken) or the thread creation error. Called once.
  void Start();

  // The port bound by Start.
  std::uint16_t BoundPort() const;

 private:
  // Defined in the implementation: the bound sockets and their threads.
  struct State;
  std::unique_ptr<State> Shared;  // set by the constructor, never replaced
};

}  // namespace tavro::net
