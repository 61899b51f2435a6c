// A UDP sender: sends byte arrays to an IPv4 address and port, or as a
// broadcast (to 255.255.255.255, or to an address of the caller's). Never
// reads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tavro::net {

class UdpSender {
 public:
  // The socket is opened and bound to `local_port` on every local address on
  // the first send; 0 (the default) takes a free port.
  explicit UdpSender(std::uint16_t local_port = 0);
  ~UdpSender();

  UdpSender(const UdpSender&) = delete;
  UdpSender& operator=(const UdpSender&) = delete;

  // Sends one datagram to the dotted IPv4 `address`. Throws std::runtime_error
  // for an invalid address or a failed send.
  void SendTo(const std::string& address, std::uint16_t port, std::span<const std::uint8_t> bytes);

  // Sends one datagram to 255.255.255.255:`port`. Broadcasting is allowed for
  // this one send and forbidden again afterwards, also when it fails.
  void Broadcast(std::uint16_t port, std::span<const std::uint8_t> bytes);

  // Sends one datagram to the dotted IPv4 `address` with broadcasting allowed
  // for this one send, as Broadcast does: `address` may be a network's
  // broadcast address as well as one machine's. Throws std::runtime_error
  // for an invalid address or a failed send.
  void BroadcastTo(const std::string& address, std::uint16_t port, std::span<const std::uint8_t> bytes);

  // For tests: the bound local port; 0 before the first send.
  std::uint16_t LocalPort() const;

  // Not thread-safe: callers on several threads serialise their calls.

 private:
  struct State;
  std::unique_ptr<State> Inner;  // the Asio socket, opened on the first send
};

}  // namespace tavro::net
