// The error of a UDP port that cannot be bound.
#pragma once

#include <stdexcept>
#include <string>

namespace tavro::net {

// Thrown when a listener cannot bind its port. When the port is held by
// another socket the message is exactly "Could not bind socket. Address and
// port are already in use."; otherwise it names the system's error.
class BindError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kAddressInUseMessage = "Could not bind socket. Address and port are already in use.";

}  // namespace tavro::net
