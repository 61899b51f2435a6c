// Reaches the device worker's reply handling without a network in between:
// a datagram handed over here goes the same way as one the listener received.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "device/tavro.h"

namespace tavro {

class TTavroTestAccess {
 public:
  // Handles `bytes` as a datagram from `source_address`:`source_port`, on the
  // calling thread. Errors of the handling (a failed subscribe send, an error
  // raised by an event) come out to the caller.
  static void HandleDatagram(TTavro& worker, std::span<const std::uint8_t> bytes, const std::string& source_address,
                             std::uint16_t source_port) {
    worker.HandleDatagram(bytes, source_address, source_port);
  }
};

}  // namespace tavro
