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
  // The port is held by another socket.
  static BindError ForAddressInUse() { return BindError(kAddressInUseMessage, true); }
  // Any other reason, told by `message`.
  explicit BindError(const std::string& message) : BindError(message, false) {}

  // True when another socket holds the port.
  bool AddressInUse() const { return InUse; }

 private:
  BindError(const std::string& message, bool in_use) : std::runtime_error(message), InUse(in_use) {}

  bool InUse;
};

}  // namespace tavro::net
