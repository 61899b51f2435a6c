// What the HTTP listener allows a client.
#pragma once

#include <chrono>
#include <cstddef>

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
  // client sending nothing, or a byte at a time, is closed in time.
  std::chrono::milliseconds ReadDeadline{10'000};
  // For writing the response once the handler has produced it.
  std::chrono::milliseconds WriteDeadline{10'000};
};

}  // namespace tavro::net
