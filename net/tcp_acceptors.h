// The listening sockets of a TCP port: one for every local IPv4 address and,
// where the system has IPv6, a separate IPv6-only one. Any number of threads
// may wait on one socket at once; each connection goes to one of them.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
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

// What one wait for a connection ended with: the connection; or none, and
// Closed once Close has been called; neither when the idle time passed.
struct Accepted {
  std::optional<ConnectionSocket> Connection;
  bool Closed = false;
};

class TcpAcceptor {
 public:
  // Opens, binds and listens on `endpoint`. A wait for a connection ends
  // idle after `idle_time`. Throws BindError (kAddressInUseMessage when the
  // port is taken).
  TcpAcceptor(const boost::asio::ip::tcp::endpoint& endpoint, std::chrono::milliseconds idle_time);

  ~TcpAcceptor();

  TcpAcceptor(const TcpAcceptor&) = delete;
  TcpAcceptor& operator=(const TcpAcceptor&) = delete;

  // Waits for the next connection, at most the idle time. A failed accept
  // (no descriptors left, say) is retried after a pause instead of in a busy
  // loop. Any number of threads at once.
  Accepted AcceptNext();

  // Makes AcceptNext give Closed from now on, also the calls in progress.
  // Any thread. The socket itself is closed by the destructor, once no
  // thread waits on it.
  void Close();

  std::uint16_t Port() const;

 private:
  // On Linux the threads wait in the system's accept itself, on a blocking
  // listening socket whose receive time-out is the idle time: the system
  // wakes one waiting thread per connection, and shutting the socket down
  // wakes them all.
  //
  // Windows has no time-out for accept, and Asio waits for a socket to
  // become readable with a zero-byte overlapped receive, which a listening
  // socket cannot take (Windows fails it at once with WSAENOTCONN, wine
  // leaves it pending until cancelled). There the socket is non-blocking and
  // the threads wait on two events of Winsock's own: one that the listening
  // socket signals while a connection waits (FD_ACCEPT), one that Close
  // signals. WaitForConnection gives operation_aborted after Close,
  // timed_out when the idle time passed, another error when the wait failed.
#ifdef _WIN32
  boost::system::error_code WaitForConnection();
  // Defined in the implementation: the two events of the wait.
  struct WaitEvents;
  std::unique_ptr<WaitEvents> Events;
  std::chrono::milliseconds IdleTime{0};  // of each wait (on Linux the socket keeps it)
#endif
  // Declaration order matters: the acceptor must go before its context and,
  // on Windows, before the event that its socket signals. Accepted
  // connections never go through the context (see
  // net/connection_socket.h).
  boost::asio::io_context Context{1};
  boost::asio::ip::tcp::acceptor Acceptor{Context};
  std::atomic<bool> Closing{false};  // set by Close
};

// A TcpAcceptor for `port` on every IPv4 address and, where the system can
// provide one, on every IPv6 address, the first one IPv4. Port 0 lets the
// system choose one port for both. Throws BindError.
std::vector<std::unique_ptr<TcpAcceptor>> OpenTcpAcceptors(std::uint16_t port, std::chrono::milliseconds idle_time);

}  // namespace tavro::net
