#include "net/connection_socket.h"

#include <algorithm>
#include <boost/asio/socket_base.hpp>

namespace tavro::net {
namespace {

namespace socket_ops = boost::asio::detail::socket_ops;
using boost::system::error_code;

constexpr ConnectionSocket::NativeHandle kNoSocket = boost::asio::detail::invalid_socket;

// One poll at most this long (ms), so that the time left always fits an int.
constexpr long long kLongestWait = 60'000;

bool NotReady(const error_code& error) {
  return error == boost::asio::error::would_block || error == boost::asio::error::try_again;
}

}  // namespace

ConnectionSocket::ConnectionSocket(NativeHandle handle) : Handle(handle) {
  error_code ignored;
  socket_ops::set_user_non_blocking(Handle, State, true, ignored);
}

ConnectionSocket::ConnectionSocket(NativeHandle handle, AlreadyNonBlocking)
    : Handle(handle), State(socket_ops::non_blocking) {}

ConnectionSocket::~ConnectionSocket() { Close(); }

ConnectionSocket::ConnectionSocket(ConnectionSocket&& other) noexcept
    : Handle(other.Handle), State(other.State), Deadline(other.Deadline) {
  other.Handle = kNoSocket;
}

void ConnectionSocket::ShutdownSend() {
  error_code ignored;
  if (Handle != kNoSocket) socket_ops::shutdown(Handle, boost::asio::socket_base::shutdown_send, ignored);
}

void ConnectionSocket::Close() {
  if (Handle == kNoSocket) return;
  error_code ignored;
  socket_ops::close(Handle, State, false, ignored);
  Handle = kNoSocket;
}

std::size_t ConnectionSocket::Receive(void* data, std::size_t size, error_code& error) {
  if (size == 0) {
    error = {};
    return 0;
  }
  for (;;) {
    const auto count = socket_ops::recv1(Handle, data, size, 0, error);
    if (count > 0) return static_cast<std::size_t>(count);
    if (count == 0) {
      error = boost::asio::error::eof;
      return 0;
    }
    if (!NotReady(error) || !WaitUntilReady(kRead, error)) return 0;
  }
}

std::size_t ConnectionSocket::Send(const void* data, std::size_t size, error_code& error) {
  if (size == 0) {
    error = {};
    return 0;
  }
  for (;;) {
    const auto count = socket_ops::send1(Handle, data, size, 0, error);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (!NotReady(error) || !WaitUntilReady(kWrite, error)) return 0;
  }
}

bool ConnectionSocket::WaitUntilReady(Direction direction, error_code& error) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error = boost::beast::error::timeout;
      return false;
    }
    const int milliseconds = static_cast<int>(std::min<long long>(left.count(), kLongestWait));
    error = {};
    // State 0: a waiting poll, not the immediate one of a non-blocking socket.
    const int ready = direction == kRead ? socket_ops::poll_read(Handle, 0, milliseconds, error)
                                         : socket_ops::poll_write(Handle, 0, milliseconds, error);
    if (ready > 0) return true;
    if (ready < 0 && error != boost::asio::error::interrupted) return false;
  }
}

}  // namespace tavro::net
