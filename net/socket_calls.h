// The system's socket calls that the HTTP listener makes, behind one
// interface: net/socket_calls_linux.cpp and net/socket_calls_windows.cpp
// implement it. Every socket made or accepted here is non-blocking: a call
// that would have to wait says so instead, and the caller decides where to
// wait. Outcomes are values; only opening a listening socket throws.
#pragma once

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "net/socket_handle.h"

namespace tavro::net {

enum class IpVersion { kV4, kV6 };

// Connections that may wait to be accepted; the system caps it at its own
// maximum (net.core.somaxconn on Linux).
inline constexpr int kListenBacklog = 16384;

// A TCP socket listening on `port` of every local address of `version` (an
// IPv6 one takes IPv6 only), with kListenBacklog. Port 0 lets the system
// choose. On Linux a connection is offered for accepting only once its first
// bytes have come, or a second has passed: a client that connects and sends
// nothing is held by the system until then, and is not told when the socket
// closes meanwhile (its first send is refused). Throws BindError, whose
// AddressInUse() tells a port that another socket holds.
SocketHandle OpenListeningSocket(IpVersion version, std::uint16_t port);

// The local port of a bound socket; 0 when the system cannot tell.
std::uint16_t LocalPort(SocketHandle socket);

enum class AcceptOutcome {
  kConnection,   // Connection is the accepted socket, non-blocking, not inherited by child processes
  kNoneWaiting,  // no connection waits now
  kFailed,       // Error says why (no descriptors left, say); the listening socket stays usable
};
struct Accepted {
  AcceptOutcome Outcome = AcceptOutcome::kNoneWaiting;
  SocketHandle Connection = SocketHandle::kNone;
  boost::system::error_code Error;
};
// Takes the next connection waiting on `listening`, without waiting for one.
Accepted AcceptConnection(SocketHandle listening);

enum class TransferOutcome {
  kDone,      // Bytes were read or written (at least one)
  kEnd,       // reading: the peer has ended its side of the stream
  kNotReady,  // nothing to read now, or no room to write now
  kFailed,    // Error says why (a reset, say)
};
struct Transfer {
  TransferOutcome Outcome = TransferOutcome::kNotReady;
  std::size_t Bytes = 0;
  boost::system::error_code Error;
};
// One read of at most `size` (> 0) bytes, and one write of at most `size`
// (> 0) bytes. A write to a peer that has gone fails; it never ends the
// process.
Transfer Receive(SocketHandle socket, void* data, std::size_t size);
Transfer Send(SocketHandle socket, const void* data, std::size_t size);

// What `socket` has to read, without reading it: kDone when bytes wait, kEnd
// when the peer has ended its side of the stream, kNotReady when nothing
// waits, kFailed when the connection has failed (a reset, say).
Transfer Peek(SocketHandle socket);

enum class Direction { kRead, kWrite };
enum class ReadinessOutcome {
  kReady,     // a Receive or Send in that direction is worth trying now
  kTimedOut,  // `at_most` passed first
  kFailed,    // Error says why
};
struct Readiness {
  ReadinessOutcome Outcome = ReadinessOutcome::kTimedOut;
  boost::system::error_code Error;
};
// Waits until `socket` can be read or written, at most `at_most` (which the
// caller keeps within an int of milliseconds).
Readiness WaitUntilReady(SocketHandle socket, Direction direction, std::chrono::milliseconds at_most);

// Stops sending on `socket`: the peer reads the end of the stream.
void ShutdownSend(SocketHandle socket);

// Closes `socket`, which is not used again.
void CloseSocket(SocketHandle socket);

}  // namespace tavro::net
