// Reaches into the device worker for tests and fuzzers: its reply handling
// without a network in between (a datagram handed over here goes the same way
// as one the listener received), and a listener that cannot start.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "device/tavro.h"

namespace tavro {

class TavroTestAccess {
 public:
  // Handles `bytes` as a datagram from `source_address`:`source_port`, on the
  // calling thread. Errors of the handling (a failed subscribe send, an error
  // raised by an event) come out to the caller.
  static void HandleDatagram(TTavro& worker, std::span<const std::uint8_t> bytes, const std::string& source_address,
                             std::uint16_t source_port) {
    worker.HandleDatagram(bytes, source_address, source_port);
  }

  // Makes the worker's Start fail as if the listener's receiving thread could
  // not be created: it throws std::runtime_error `message`. Call before Start.
  static void FailListenerStart(TTavro& worker, const std::string& message) {
    worker.ListenerStartFault = [message] { throw std::runtime_error(message); };
  }
};

}  // namespace tavro
