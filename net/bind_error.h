// The error of a socket that cannot take its port.
#pragma once

#include <stdexcept>
#include <string>

namespace tavro::net {

// The message for a port that another socket holds.
inline constexpr const char* kAddressInUseMessage = "Could not bind socket. Address and port are already in use.";

// Thrown when a listener cannot bind its port. what() is the text shown to the
// user: kAddressInUseMessage when the port is taken.
class BindError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tavro::net
