#include "net/tcp_acceptors.h"

#include <array>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#endif

#include <boost/asio/ip/v6_only.hpp>

#include "net/bind_error.h"

namespace tavro::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// On POSIX systems SO_REUSEADDR only lets a restarted server bind while
// connections it closed linger in TIME_WAIT; on Windows it would let two
// servers share the port, so it stays off there.
#ifdef _WIN32
constexpr bool kReuseAddress = false;
#else
constexpr bool kReuseAddress = true;
#endif

constexpr std::chrono::milliseconds kAcceptRetryPause{100};

#ifdef _WIN32
error_code LastWinsockError() {
  return error_code(WSAGetLastError(), asio::error::get_system_category());
}
#endif

[[noreturn]] void ThrowBindError(const error_code& error) {
  if (error == asio::error::address_in_use) throw BindError(kAddressInUseMessage);
  throw BindError("Could not bind socket. " + error.message());
}

bool IsIpv6(const tcp::endpoint& endpoint) { return endpoint.protocol() == tcp::v6(); }

#ifndef _WIN32
// A blocking accept on `listener` gives up after `span` (Linux applies the
// receive time-out to accept).
error_code SetReceiveTimeout(int listener, std::chrono::milliseconds span) {
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(span.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>(span.count() % 1000 * 1000);
  if (::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
    return error_code(errno, asio::error::get_system_category());
  }
  return {};
}
#endif

}  // namespace

#ifdef _WIN32
// Manual-reset events, so that neither a connection nor Close can be missed
// by a wait that begins after it signalled.
struct TcpAcceptor::WaitEvents {
  WaitEvents() = default;
  ~WaitEvents() {
    if (Connection != WSA_INVALID_EVENT) WSACloseEvent(Connection);
    if (Closed != WSA_INVALID_EVENT) WSACloseEvent(Closed);
  }
  WaitEvents(const WaitEvents&) = delete;
  WaitEvents& operator=(const WaitEvents&) = delete;

  // Makes both events and has the listening socket `listener` signal
  // Connection while a connection waits.
  error_code Watch(SOCKET listener) {
    Connection = WSACreateEvent();
    if (Connection == WSA_INVALID_EVENT) return LastWinsockError();
    Closed = WSACreateEvent();
    if (Closed == WSA_INVALID_EVENT) return LastWinsockError();
    if (WSAEventSelect(listener, Connection, FD_ACCEPT) != 0) return LastWinsockError();
    return {};
  }

  WSAEVENT Connection = WSA_INVALID_EVENT;  // signalled by the listening socket (FD_ACCEPT)
  WSAEVENT Closed = WSA_INVALID_EVENT;      // signalled by Close
};
#endif

TcpAcceptor::TcpAcceptor(const tcp::endpoint& endpoint, std::chrono::milliseconds idle_time) {
  error_code error;
  Acceptor.open(endpoint.protocol(), error);
  if (!error && IsIpv6(endpoint)) Acceptor.set_option(asio::ip::v6_only(true), error);
  if (!error && kReuseAddress) Acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) Acceptor.bind(endpoint, error);
  if (!error) Acceptor.listen(kListenBacklog, error);
#ifdef _WIN32
  // Non-blocking, so that AcceptNext first takes a waiting connection with
  // one call and waits (WaitForConnection) only when none is there.
  if (!error) Acceptor.non_blocking(true, error);
  IdleTime = idle_time;
  Events = std::make_unique<WaitEvents>();
  if (!error) error = Events->Watch(Acceptor.native_handle());
#else
  if (!error) error = SetReceiveTimeout(Acceptor.native_handle(), idle_time);
#endif
  if (error) ThrowBindError(error);
}

TcpAcceptor::~TcpAcceptor() = default;

#ifdef _WIN32
Accepted TcpAcceptor::AcceptNext() {
  while (!Closing.load()) {
    error_code error;
    // Asio's own accept call, not its acceptor's: that would register the
    // socket with the context (see net/connection_socket.h).
    const ConnectionSocket::NativeHandle peer =
        asio::detail::socket_ops::accept(Acceptor.native_handle(), nullptr, nullptr, error);
    if (!error) {
      // An accepted socket takes on the listening socket's event selection;
      // the connection has no use for it.
      WSAEventSelect(peer, nullptr, 0);
      return {ConnectionSocket(peer), false};
    }
    if (error == asio::error::would_block || error == asio::error::try_again) error = WaitForConnection();
    if (error == asio::error::timed_out) return {};
    if (error == asio::error::operation_aborted) break;
    if (error) std::this_thread::sleep_for(kAcceptRetryPause);
  }
  return {std::nullopt, true};
}

error_code TcpAcceptor::WaitForConnection() {
  // Close first: when both are signalled the wait reports the lower one.
  const std::array<WSAEVENT, 2> events{Events->Closed, Events->Connection};
  const DWORD signalled = WSAWaitForMultipleEvents(static_cast<DWORD>(events.size()), events.data(), FALSE,
                                                   static_cast<DWORD>(IdleTime.count()), FALSE);
  if (signalled == WSA_WAIT_TIMEOUT) return asio::error::timed_out;
  if (signalled == WSA_WAIT_EVENT_0) return asio::error::operation_aborted;
  if (signalled != WSA_WAIT_EVENT_0 + 1) return LastWinsockError();
  // Resets the event; every thread that does so then calls accept. Winsock
  // signals it again once an accept call has taken a connection and more
  // wait, or has found none and one comes. Threads that woke for a
  // connection another one took find none and wait again.
  WSANETWORKEVENTS happened;
  if (WSAEnumNetworkEvents(Acceptor.native_handle(), Events->Connection, &happened) != 0) return LastWinsockError();
  return {};
}

void TcpAcceptor::Close() {
  Closing.store(true);
  WSASetEvent(Events->Closed);  // manual reset: ends every wait, now and later
}
#else
Accepted TcpAcceptor::AcceptNext() {
  while (!Closing.load()) {
    // Non-blocking from the start: one call fewer per connection than
    // setting the mode afterwards.
    const int peer = ::accept4(Acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (peer >= 0) return {ConnectionSocket(peer, ConnectionSocket::kNonBlocking), false};
    const int failure = errno;
    if (failure == EAGAIN || failure == EWOULDBLOCK) return {};  // the idle time passed
    if (failure == EINTR || failure == ECONNABORTED) continue;
    // After Close the socket is shut down and accept fails with EINVAL.
    if (!Closing.load()) std::this_thread::sleep_for(kAcceptRetryPause);
  }
  return {std::nullopt, true};
}

void TcpAcceptor::Close() {
  Closing.store(true);
  // Wakes every thread waiting in accept, and makes every later call fail at
  // once.
  ::shutdown(Acceptor.native_handle(), SHUT_RD);
}
#endif

std::uint16_t TcpAcceptor::Port() const { return Acceptor.local_endpoint().port(); }

std::vector<std::unique_ptr<TcpAcceptor>> OpenTcpAcceptors(std::uint16_t port, std::chrono::milliseconds idle_time) {
  std::vector<std::unique_ptr<TcpAcceptor>> acceptors;
  acceptors.push_back(std::make_unique<TcpAcceptor>(tcp::endpoint(tcp::v4(), port), idle_time));
  // With port 0 the system chose a port; IPv6 takes the same one.
  const std::uint16_t bound = acceptors.front()->Port();
  try {
    acceptors.push_back(std::make_unique<TcpAcceptor>(tcp::endpoint(tcp::v6(), bound), idle_time));
  } catch (const BindError& error) {
    // A system without IPv6 has no such socket; a port in use is an error
    // either way.
    if (std::string(error.what()) == kAddressInUseMessage) throw;
  }
  return acceptors;
}

}  // namespace tavro::net
