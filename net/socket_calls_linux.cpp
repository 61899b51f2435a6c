// The listener's socket calls on Linux (see net/socket_calls.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "net/bind_error.h"
#include "net/socket_calls.h"

namespace tavro::net {
namespace {

using boost::system::error_code;

// How long the system holds a new connection that has sent nothing before
// offering it all the same; a client that connects and stays silent then
// meets the listener's read deadline as any other.
constexpr int kDeferAcceptSeconds = 1;

int Descriptor(SocketHandle socket) { return NativeOf<int>(socket); }

error_code LastSocketError() { return error_code(errno, boost::system::system_category()); }

bool WouldWait(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

[[noreturn]] void ThrowBindError(int descriptor, int error) {
  if (descriptor >= 0) ::close(descriptor);
  if (error == EADDRINUSE) throw BindError::ForAddressInUse();
  throw BindError("Could not bind socket. " + error_code(error, boost::system::system_category()).message());
}

// Binds `descriptor` to `port` of every local address of its family.
int BindToEveryAddress(int descriptor, IpVersion version, std::uint16_t port) {
  if (version == IpVersion::kV4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_any;
  return ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

}  // namespace

SocketHandle OpenListeningSocket(IpVersion version, std::uint16_t port) {
  const int family = version == IpVersion::kV4 ? AF_INET : AF_INET6;
  const int descriptor = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (descriptor < 0) ThrowBindError(descriptor, errno);
  const int on = 1;
  if (version == IpVersion::kV6 && ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
    ThrowBindError(descriptor, errno);
  }
  // Here this only lets a restarted server bind while the connections it
  // closed linger in TIME_WAIT; another socket still cannot take the port.
  if (::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ThrowBindError(descriptor, errno);
  if (BindToEveryAddress(descriptor, version, port) != 0) ThrowBindError(descriptor, errno);
  if (::listen(descriptor, kListenBacklog) != 0) ThrowBindError(descriptor, errno);
  // A connection is offered for accepting once its first bytes have come
  // (or after about kDeferAcceptSeconds), so the thread woken for it finds
  // its request there and serves it, instead of handing it to the poller and
  // waking another thread for it a moment later. Only a speed-up: without it
  // (an old kernel) every connection is still served.
  ::setsockopt(descriptor, IPPROTO_TCP, TCP_DEFER_ACCEPT, &kDeferAcceptSeconds, sizeof kDeferAcceptSeconds);
  return HandleOf(descriptor);
}

std::uint16_t LocalPort(SocketHandle socket) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(Descriptor(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

Accepted AcceptConnection(SocketHandle listening) {
  for (;;) {
    // Non-blocking from the start: one call fewer than setting the mode after.
    const int connection = ::accept4(Descriptor(listening), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection >= 0) return {AcceptOutcome::kConnection, HandleOf(connection), {}};
    const int error = errno;
    if (WouldWait(error)) return {AcceptOutcome::kNoneWaiting, SocketHandle::kNone, {}};
    // A connection that its client reset while it waited: take the next one.
    if (error == EINTR || error == ECONNABORTED) continue;
    return {AcceptOutcome::kFailed, SocketHandle::kNone, error_code(error, boost::system::system_category())};
  }
}

Transfer Receive(SocketHandle socket, void* data, std::size_t size) {
  for (;;) {
    const ssize_t count = ::recv(Descriptor(socket), data, size, 0);
    if (count > 0) return {TransferOutcome::kDone, static_cast<std::size_t>(count), {}};
    if (count == 0) return {TransferOutcome::kEnd, 0, {}};
    if (errno == EINTR) continue;
    if (WouldWait(errno)) return {TransferOutcome::kNotReady, 0, {}};
    return {TransferOutcome::kFailed, 0, LastSocketError()};
  }
}

Transfer Peek(SocketHandle socket) {
  char byte = 0;
  for (;;) {
    const ssize_t count = ::recv(Descriptor(socket), &byte, 1, MSG_PEEK);
    if (count > 0) return {TransferOutcome::kDone, 0, {}};
    if (count == 0) return {TransferOutcome::kEnd, 0, {}};
    if (errno == EINTR) continue;
    if (WouldWait(errno)) return {TransferOutcome::kNotReady, 0, {}};
    return {TransferOutcome::kFailed, 0, LastSocketError()};
  }
}

Transfer Send(SocketHandle socket, const void* data, std::size_t size) {
  for (;;) {
    // No SIGPIPE when the peer has gone: the send fails instead.
    const ssize_t count = ::send(Descriptor(socket), data, size, MSG_NOSIGNAL);
    if (count >= 0) return {TransferOutcome::kDone, static_cast<std::size_t>(count), {}};
    if (errno == EINTR) continue;
    if (WouldWait(errno)) return {TransferOutcome::kNotReady, 0, {}};
    return {TransferOutcome::kFailed, 0, LastSocketError()};
  }
}

Readiness WaitUntilReady(SocketHandle socket, Direction direction, std::chrono::milliseconds at_most) {
  pollfd watched{};
  watched.fd = Descriptor(socket);
  watched.events = direction == Direction::kRead ? POLLIN : POLLOUT;
  const int ready = ::poll(&watched, 1, static_cast<int>(at_most.count()));
  if (ready > 0) return {ReadinessOutcome::kReady, {}};
  if (ready == 0) return {ReadinessOutcome::kTimedOut, {}};
  // Interrupted: the caller waits again with the time that is left.
  if (errno == EINTR) return {ReadinessOutcome::kReady, {}};
  return {ReadinessOutcome::kFailed, LastSocketError()};
}

void ShutdownSend(SocketHandle socket) { ::shutdown(Descriptor(socket), SHUT_WR); }

void CloseSocket(SocketHandle socket) { ::close(Descriptor(socket)); }

}  // namespace tavro::net
