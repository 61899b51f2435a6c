// What the HTTP listener allows a client, and what it calls for each request.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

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

// Runs for every GET, HEAD or POST request that passed the session's own
// checks. It answers through the exchange; an error it raises before
// answering becomes a 500 response with the error's message. For HEAD the
// session sends the same headers without the body.
using HttpHandler = std::function<void(HttpExchange& exchange)>;

}  // namespace tavro::net
