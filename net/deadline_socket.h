// A connection's socket with a deadline for its reads and writes, usable by
// the synchronous reads and writes of Asio and Beast.
//
// Every read and write is first tried at once on the non-blocking socket:
// a request from a client nearby has usually arrived whole by the time its
// connection is served, and a small response fits the send buffer. Only
// when the socket is not ready does the thread wait for it, through the
// context, until the deadline. So a connection served at once costs a few
// system calls, and none for timers or for waiting.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <cstddef>

namespace tavro::net {

class DeadlineSocket {
 public:
  // `socket` must belong to `context`; both must outlive this object. The
  // socket is made non-blocking. No deadline is set yet (see ExpiresAfter).
  DeadlineSocket(boost::asio::ip::tcp::socket& socket, boost::asio::io_context& context)
      : Socket(socket), Context(context) {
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
      if (!WaitUntilReady(boost::asio::ip::tcp::socket::wait_read, error)) return 0;
    }
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& error) {
    for (;;) {
      const std::size_t count = Socket.write_some(buffers, error);
      if (error != boost::asio::error::would_block) return count;
      if (!WaitUntilReady(boost::asio::ip::tcp::socket::wait_write, error)) return 0;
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
  // Waits until the socket is ready for `what` or the deadline has passed.
  // False, with `error` set, when it did not become ready in time.
  bool WaitUntilReady(boost::asio::ip::tcp::socket::wait_type what, boost::system::error_code& error) {
    if (std::chrono::steady_clock::now() >= Deadline) {
      error = boost::beast::error::timeout;
      return false;
    }
    boost::asio::steady_timer timer(Context, Deadline);
    bool timed_out = false;
    boost::system::error_code wait_error;
    Socket.async_wait(what, [&](const boost::system::error_code& e) {
      wait_error = e;
      timer.cancel();
    });
    timer.async_wait([&](const boost::system::error_code& e) {
      if (e) return;
      timed_out = true;
      Socket.cancel();
    });
    Context.restart();
    Context.run();
    if (timed_out) {
      error = boost::beast::error::timeout;
      return false;
    }
    error = wait_error;
    return !wait_error;
  }

  boost::asio::ip::tcp::socket& Socket;
  boost::asio::io_context& Context;
  std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
};

}  // namespace tavro::net
