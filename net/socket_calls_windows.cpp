// The listener's socket calls on Windows (see net/socket_calls.h).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <string>

#include "net/bind_error.h"
#include "net/socket_calls.h"

namespace tavro::net {
namespace {

using boost::system::error_code;

// Wraps Winsock calls so that their results come back as outcome values, with SocketHandle
// converted to SOCKET on the way in and back on the way out. Opening a listening socket starts
// Winsock first; the other calls rely on that having happened. Sockets are made non-blocking
// before they are handed out, so accept, recv and send return at once, and WSAEWOULDBLOCK becomes
// kNoneWaiting or kNotReady. A caller that gets kNotReady can wait in WaitUntilReady and then try
// again. Winsock keeps its last error per thread, so it is read straight after the call that
// failed.
SOCKET Native(SocketHandle socket) { return NativeOf<SOCKET>(socket); }

error_code LastSocketError() { return error_code(WSAGetLastError(), boost::system::system_category()); }

// The program starts Winsock at its start; a test program that uses the
// listener alone may not have, and a second start only counts up.
void StartWinsockOnce() {
  static std::once_flag started;
  // Threads that arrive together wait here until the first one's WSAStartup has returned, so none
  // goes on to create a socket before it.
  std::call_once(started, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Takes the error as a value because closesocket may replace the thread's last error. The socket
// is closed before the throw, since the caller never receives a handle to close.
[[noreturn]] void ThrowBindError(SOCKET socket, int error) {
  if (socket != INVALID_SOCKET) closesocket(socket);
  if (error == WSAEADDRINUSE) throw BindError::ForAddressInUse();
  throw BindError("Could not bind socket. " + error_code(error, boost::system::system_category()).message());
}

bool MakeNonBlocking(SOCKET socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0;
}

// Binds `socket` to `port` of every local address of its family.
int BindToEveryAddress(SOCKET socket, IpVersion version, std::uint16_t port) {
  // Both branches return bind's own result and leave the error for the caller to read. Port 0 is
  // still 0 in network byte order, so the system chooses the port.
  if (version == IpVersion::kV4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_any;
  return bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

}  // namespace

SocketHandle OpenListeningSocket(IpVersion version, std::uint16_t port) {
  StartWinsockOnce();
  const SOCKET socket = ::socket(version == IpVersion::kV4 ? AF_INET : AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) ThrowBindError(socket, WSAGetLastError());
  // No SO_REUSEADDR: on Windows it would let two servers share the port.
  const DWORD on = 1;
  // Has to come before bind. With it the IPv6 socket leaves IPv4 traffic alone, so a separate IPv4
  // socket can hold the same port.
  if (version == IpVersion::kV6 &&
      setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    ThrowBindError(socket, WSAGetLastError());
  }
  if (BindToEveryAddress(socket, version, port) != 0) ThrowBindError(socket, WSAGetLastError());
  if (listen(socket, kListenBacklog) != 0) ThrowBindError(socket, WSAGetLastError());
  if (!MakeNonBlocking(socket)) ThrowBindError(socket, WSAGetLastError());
  return HandleOf(socket);
}

std::uint16_t LocalPort(SocketHandle socket) {
  // Large enough for either family; ss_family then tells which structure the system filled in.
  sockaddr_storage address{};
  int size = sizeof address;
  if (getsockname(Native(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

Accepted AcceptConnection(SocketHandle listening) {
  for (;;) {
    const SOCKET connection = accept(Native(listening), nullptr, nullptr);
    if (connection != INVALID_SOCKET) {
      // An accepted socket takes on the listening socket's mode; set anyway,
      // so that no blocking call can ever hold a connection's thread.
      if (MakeNonBlocking(connection)) return {AcceptOutcome::kConnection, HandleOf(connection), {}};
      // Read before closesocket, which could overwrite it.
      const error_code error = LastSocketError();
      closesocket(connection);
      return {AcceptOutcome::kFailed, SocketHandle::kNone, error};
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return {AcceptOutcome::kNoneWaiting, SocketHandle::kNone, {}};
    // A connection that its client reset while it waited: take the next one.
    if (error == WSAECONNRESET || error == WSAEINTR) continue;
    return {AcceptOutcome::kFailed, SocketHandle::kNone, error_code(error, boost::system::system_category())};
  }
}

// A count of 0 means the end of the stream only because `size` is above 0: an empty read would
// also give 0.
Transfer Receive(SocketHandle socket, void* data, std::size_t size) {
  const int count = recv(Native(socket), static_cast<char*>(data), static_cast<int>(size), 0);
  if (count > 0) return {TransferOutcome::kDone, static_cast<std::size_t>(count), {}};
  if (count == 0) return {TransferOutcome::kEnd, 0, {}};
  if (WSAGetLastError() == WSAEWOULDBLOCK) return {TransferOutcome::kNotReady, 0, {}};
  return {TransferOutcome::kFailed, 0, LastSocketError()};
}

Transfer Peek(SocketHandle socket) {
  char byte = 0;
  // MSG_PEEK leaves the byte queued for the next Receive, so Bytes stays 0 even with kDone.
  const int count = recv(Native(socket), &byte, 1, MSG_PEEK);
  if (count > 0) return {TransferOutcome::kDone, 0, {}};
  if (count == 0) return {TransferOutcome::kEnd, 0, {}};
  if (WSAGetLastError() == WSAEWOULDBLOCK) return {TransferOutcome::kNotReady, 0, {}};
  return {TransferOutcome::kFailed, 0, LastSocketError()};
}

// May take only part of the data: if 4000 of 10000 bytes fit, the result is kDone with Bytes 4000,
// and the caller has to send the other 6000.
Transfer Send(SocketHandle socket, const void* data, std::size_t size) {
  const int count = send(Native(socket), static_cast<const char*>(data), static_cast<int>(size), 0);
  if (count >= 0) return {TransferOutcome::kDone, static_cast<std::size_t>(count), {}};
  if (WSAGetLastError() == WSAEWOULDBLOCK) return {TransferOutcome::kNotReady, 0, {}};
  return {TransferOutcome::kFailed, 0, LastSocketError()};
}

Readiness WaitUntilReady(SocketHandle socket, Direction direction, std::chrono::milliseconds at_most) {
  WSAPOLLFD watched{};
  watched.fd = Native(socket);
  watched.events = direction == Direction::kRead ? POLLRDNORM : POLLWRNORM;
  const int ready = WSAPoll(&watched, 1, static_cast<INT>(at_most.count()));
  // WSAPoll also counts a socket with an error or hang-up as ready; the Receive or Send that
  // follows then reports what happened.
  if (ready > 0) return {ReadinessOutcome::kReady, {}};
  if (ready == 0) return {ReadinessOutcome::kTimedOut, {}};
  return {ReadinessOutcome::kFailed, LastSocketError()};
}

// Receiving still works afterwards, so what the peer goes on sending can be read until
// CloseSocket.
void ShutdownSend(SocketHandle socket) { shutdown(Native(socket), SD_SEND); }

// The system may give the same value to a later socket, so a kept copy of the handle could reach a
// different connection.
void CloseSocket(SocketHandle socket) { closesocket(Native(socket)); }

}  // namespace tavro::net
