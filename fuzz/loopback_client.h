// A bare TCP client for the HTTP fuzz target: it sends bytes exactly as given
// to 127.0.0.1, ends its sending side, and collects what comes back until the
// server closes the connection. POSIX only, like the fuzz targets themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavro::fuzz {

struct LoopbackReply {
  std::string Bytes;      // everything the server wrote
  bool Reset = false;     // the connection ended with a reset rather than a close
  bool TimedOut = false;  // the server neither closed nor reset within the limit
};

// Connects to 127.0.0.1:`port`, writes `request` (as much as the server
// takes before it closes), shuts down writing and reads until the server
// closes, resets, or `limit` passes. Throws std::runtime_error when no
// connection can be made.
LoopbackReply ExchangeOnce(std::uint16_t port, std::string_view request, std::chrono::milliseconds limit);

}  // namespace tavro::fuzz
