// A connection's socket with a deadline for its reads and writes, usable by
// the synchronous reads and writes of Asio and Beast.
//
// Every read and write is first tried at once on the non-blocking socket:
// a request from a client nearby has usually arrived whole by the time its
// connection is served, and a small response fits the send buffer. Only
// when the socket is not ready does the thread wait for it, in the system's
// poll with the time left, so a connection costs no timer and no reactor,
// and a thread that waits for a slow client holds no descriptor beyond the
// client's socket.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <cstddef>

namespace tavro::net {

class DeadlineSocket {
 public:
  // `socket` must outlive this object; it is made non-blocking. No deadline
  // is set yet (see ExpiresAfter). The socket's context is never run for it.
  explicit DeadlineSocket(boost::asio::ip::tcp::socket& socket) : Socket(socket) {
    boost::system::error_code ignored;
    Socket.non_blocking(true, ignored);
  }

  // Reads and writes from now on fail with boost::beast::error::timeout once
  // `span` has passed.
  void ExpiresAfter(std::chrono::steady_clock::duration span) { Deadline = std::chrono::steady_clock::now() + span; }

  // SyncReadStream and SyncWriteStream.
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& error) {
    for (;;) {
      const std::size_t count = Socket.read_some(buffers, error);
      if (error != boost::asio::error::would_block) return count;
      if (!WaitUntilReady(kRead, error)) return 0;
    }
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& error) {
    for (;;) {
      const std::size_t count = Socket.write_some(buffers, error);
      if (error != boost::asio::error::would_block) return count;
      if (!WaitUntilReady(kWrite, error)) return 0;
    }
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code error;
    const std::size_t count = read_some(buffers, error);
    if (error) throw boost::system::system_error(error);
    return count;
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    boost::system::error_code error;
    const std::size_t count = write_some(buffers, error);
    if (error) throw boost::system::system_error(error);
    return count;
  }

 private:
  enum Direction { kRead, kWrite };

  // Waits until the socket is ready in `direction` or the deadline has
  // passed. False, with `error` set, when it did not become ready in time.
  // Asio's own waits on a single socket have no time limit outside a
  // reactor, so this takes its portable poll of one socket (poll, or select
  // on Windows) with the time left.
  bool WaitUntilReady(Direction direction, boost::system::error_code& error) {
    namespace socket_ops = boost::asio::detail::socket_ops;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        error = boost::beast::error::timeout;
        return false;
      }
      const int milliseconds = static_cast<int>(std::min<long long>(left.count(), kLongestWait));
      error = {};
      const int ready = direction == kRead ? socket_ops::poll_read(Socket.native_handle(), 0, milliseconds, error)
                                           : socket_ops::poll_write(Socket.native_handle(), 0, milliseconds, error);
      if (ready > 0) return true;
      if (ready < 0 && error != boost::asio::error::interrupted) return false;
    }
  }

  // One poll at most this long (ms), so that the time left always fits an int.
  static constexpr long long kLongestWait = 60'000;

  boost::asio::ip::tcp::socket& Socket;
  std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
};

}  // namespace tavro::net
