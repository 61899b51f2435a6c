// The listening sockets of a TCP port: one for every local IPv4 address and,
// where the system has IPv6, a separate IPv6-only one, each taking its
// connections one at a time.
#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "net/connection_socket.h"

namespace tavro::net {

// Connections that may wait to be taken. Sized so that a flood of 15,000
// connection attempts finds room; the system caps it at its own maximum
// (net.core.somaxconn on Linux).
inline constexpr int kListenBacklog = 16384;

class TcpAcceptor {
 public:
  // Opens, binds and listens on `endpoint`. Throws BindError
  // (kAddressInUseMessage when the port is taken).
  explicit TcpAcceptor(const boost::asio::ip::tcp::endpoint& endpoint);

  ~TcpAcceptor();

  TcpAcceptor(const TcpAcceptor&) = delete;
  TcpAcceptor& operator=(const TcpAcceptor&) = delete;

  // Waits for the next connection and returns it, or nothing once Close has
  // been called. A failed accept (no descriptors left, say) is retried after
  // a pause instead of in a busy loop. One thread at a time.
  std::optional<ConnectionSocket> AcceptNext();

  // Makes AcceptNext return nothing from now on, also a call in progress.
  // Any thread.
  void Close();

  std::uint16_t Port() const;

 private:
  // Waits until a connection is waiting or Close has been called
  // (boost::asio::error::operation_aborted); another error tells why the
  // wait failed. On POSIX systems the wait goes through the context, whose
  // reactor watches the listening socket and which Close can reach from any
  // thread. Not on Windows: there Asio waits for a socket to become readable
  // with a zero-byte overlapped receive, which a listening socket cannot take
  // (Windows fails it at once with WSAENOTCONN, wine leaves it pending until
  // cancelled, so a connection coming during the wait was never taken).
  // There the wait is Winsock's own, on two events: one that the listening
  // socket signals while a connection waits (FD_ACCEPT), one that Close
  // signals.
  boost::system::error_code WaitForConnection();

#ifdef _WIN32
  // Defined in the implementation: the two events of the wait.
  struct WaitEvents;
  std::unique_ptr<WaitEvents> Events;
#endif
  // Declaration order matters: the acceptor must go before its context and,
  // on Windows, before the event that its socket signals. On POSIX systems
  // the thread in AcceptNext runs the context; accepted connections never go
  // through it (see net/connection_socket.h).
  boost::asio::io_context Context{1};
  boost::asio::ip::tcp::acceptor Acceptor{Context};
  std::atomic<bool> Closing{false};  // set by Close
};

// A TcpAcceptor for `port` on every IPv4 address and, where the system can
// provide one, on every IPv6 address, the first one IPv4. Port 0 lets the
// system choose one port for both. Throws BindError.
std::vector<std::unique_ptr<TcpAcceptor>> OpenTcpAcceptors(std::uint16_t port);

}  // namespace tavro::net
