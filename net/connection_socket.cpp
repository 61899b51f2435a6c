/*
 * Turns non-blocking socket calls into reads and writes that block until a deadline. Read and
 * Write each hand one receive or send to Repeat, which alternates attempts with waits until an
 * attempt gives bytes, the end of the stream or an error. Handle and Deadline are the only state,
 * and kNone in Handle marks a socket that is no longer owned.
 */
#include "net/connection_socket.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>

namespace tavro::net {
namespace {

// One wait at most this long, so that the time left always fits an int of
// milliseconds.
constexpr std::chrono::milliseconds kLongestPoll{60'000};

}  // namespace

ConnectionSocket::ConnectionSocket(ConnectionSocket&& other) noexcept
    : Handle(other.Handle), Deadline(other.Deadline) {
  // Without this, both destructors would close the same handle.
  other.Handle = SocketHandle::kNone;
}

ConnectionSocket::Pending ConnectionSocket::Peek() const {
  if (Handle == SocketHandle::kNone) return Pending::kEnd;
  switch (net::Peek(Handle).Outcome) {
    case TransferOutcome::kDone:
      return Pending::kBytes;
    case TransferOutcome::kNotReady:
      return Pending::kNothing;
    case TransferOutcome::kEnd:
    // A failed peek counts as the end too, so the caller gets no error code to look at.
    case TransferOutcome::kFailed:
      break;
  }
  return Pending::kEnd;
}

void ConnectionSocket::ShutdownSend() {
  if (Handle != SocketHandle::kNone) net::ShutdownSend(Handle);
}

void ConnectionSocket::Close() {
  if (Handle == SocketHandle::kNone) return;
  CloseSocket(Handle);
  // Makes a second Close, such as the destructor's after an explicit one, do nothing.
  Handle = SocketHandle::kNone;
}

std::size_t ConnectionSocket::Read(void* data, std::size_t size, boost::system::error_code& error) {
  error = {};
  if (size == 0) return 0;  // a read of nothing would look like the end of the stream
  return Repeat(Direction::kRead, [&] { return Receive(Handle, data, size); }, error);
}

std::size_t ConnectionSocket::Write(const void* data, std::size_t size, boost::system::error_code& error) {
  error = {};
  if (size == 0) return 0;
  return Repeat(Direction::kWrite, [&] { return Send(Handle, data, size); }, error);
}

template <class Attempt>
std::size_t ConnectionSocket::Repeat(Direction direction, Attempt attempt, boost::system::error_code& error) {
  error = {};
  for (;;) {
    const Transfer done = attempt();
    switch (done.Outcome) {
      case TransferOutcome::kDone:
        return done.Bytes;
      case TransferOutcome::kEnd:
        error = boost::asio::error::eof;
        return 0;
      case TransferOutcome::kFailed:
        error = done.Error;
        return 0;
      case TransferOutcome::kNotReady:
        // The deadline is checked only once an attempt has found the socket not ready, so bytes
        // already there are delivered even after it.
        if (!WaitUntilReadyOrDeadline(direction, error)) return 0;
        break;
    }
  }
}

bool ConnectionSocket::WaitUntilReadyOrDeadline(Direction direction, boost::system::error_code& error) {
  // Rounded up, so that 0.4 ms left becomes a wait of 1 ms and not an early timeout.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - Clock::now());
  if (left.count() <= 0) {
    error = boost::beast::error::timeout;
    return false;
  }
  // With 150 s left this waits at most 60 s; Repeat then tries again and comes back with 90 s.
  const Readiness readiness = WaitUntilReady(Handle, direction, std::min(left, kLongestPoll));
  if (readiness.Outcome != ReadinessOutcome::kFailed) return true;  // the caller tries again, or sees the deadline
  error = readiness.Error;
  return false;
}

}  // namespace tavro::net
