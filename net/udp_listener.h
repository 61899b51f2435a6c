// A UDP listener on one port of every local IPv4 address. It binds at once,
// so datagrams queue in the system from construction on, and hands each
// datagram to a handler on a receiving thread of its own once started.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace tavro::net {

class UdpListener {
 public:
  // One received datagram: its bytes (valid only during the call), the
  // sender's IPv4 address as dotted text and the sender's port.
  using Handler = std::function<void(std::span<const std::uint8_t> bytes, const std::string& source_address,
                                     std::uint16_t source_port)>;

  // Binds 0.0.0.0:`port` without address reuse; port 0 takes a free port.
  // Throws BindError (the "already in use" message when the port is taken).
  explicit UdpListener(std::uint16_t port);
  // Closes the listener (see Close).
  ~UdpListener();

  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  // Starts the receiving thread, which calls `handler` for every datagram in
  // order of arrival, beginning with those that queued before. An exception
  // thrown by the handler ends the handling of that one datagram only.
  // Called at most once.
  void Start(Handler handler);

  // Sends `bytes` from this listener's own port to `address`:`port`. Call it
  // only from the handler (the receiving thread), or before Start. Throws
  // std::runtime_error when the send fails.
  void ReplyTo(const std::string& address, std::uint16_t port, std::span<const std::uint8_t> bytes);

  // Closes the socket and returns once the receiving thread has ended, so no
  // handler runs after it. Idempotent; never call it from the handler.
  void Close();

  // For tests: the bound port (after binding port 0, the one the system chose).
  std::uint16_t LocalPort() const;

 private:
  struct State;
  std::unique_ptr<State> Inner;  // Asio objects; the receiving thread works on them
};

}  // namespace tavro::net
