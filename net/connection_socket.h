// An accepted TCP connection, with a deadline for its reads and writes,
// usable by the synchronous reads and writes of Asio and Beast.
//
// It is a socket of the system's own, not registered with any Asio context:
// registering costs two calls into the system per connection, and the
// context keeps the record of every socket it has ever held at once, so a
// flood of connections would leave its records spread over the heap for
// good. Every read and write is first tried at once on the non-blocking
// socket: a request from a client nearby has usually arrived whole by the
// time its connection is served, and a small response fits the send buffer.
// Only when the socket is not ready does the thread wait for it, in the
// system's poll with the time left: no timer, and no descriptor beyond the
// client's socket.
//
// The socket calls are Asio's own portable ones (poll, or select on
// Windows), which its public classes use underneath.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstddef>

namespace tavro::net {

class ConnectionSocket {
 public:
  using NativeHandle = boost::asio::detail::socket_type;

  // Takes ownership of the accepted socket `handle` and makes it
  // non-blocking. No deadline is set yet (see ExpiresAfter).
  explicit ConnectionSocket(NativeHandle handle);
  // The same for a socket accepted non-blocking already.
  enum AlreadyNonBlocking { kNonBlocking };
  ConnectionSocket(NativeHandle handle, AlreadyNonBlocking);
  ~ConnectionSocket();  // closes the socket, if still open

  ConnectionSocket(ConnectionSocket&& other) noexcept;
  ConnectionSocket& operator=(ConnectionSocket&&) = delete;
  ConnectionSocket(const ConnectionSocket&) = delete;
  ConnectionSocket& operator=(const ConnectionSocket&) = delete;

  // Reads and writes from now on fail with boost::beast::error::timeout once
  // `span` has passed.
  void ExpiresAfter(std::chrono::steady_clock::duration span) { Deadline = std::chrono::steady_clock::now() + span; }

  // Stops sending: the client reads the end of the stream.
  void ShutdownSend();
  void Close();

  // SyncReadStream and SyncWriteStream: each reads into, or writes from, the
  // first non-empty buffer. The end of the stream is boost::asio::error::eof.
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& error) {
    const boost::asio::mutable_buffer buffer = FirstBuffer<boost::asio::mutable_buffer>(buffers);
    return Receive(buffer.data(), buffer.size(), error);
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& error) {
    const boost::asio::const_buffer buffer = FirstBuffer<boost::asio::const_buffer>(buffers);
    return Send(buffer.data(), buffer.size(), error);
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
  template <class Buffer, class Buffers>
  static Buffer FirstBuffer(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
         ++it) {
      const Buffer buffer(*it);
      if (buffer.size() > 0) return buffer;
    }
    return Buffer();
  }

  std::size_t Receive(void* data, std::size_t size, boost::system::error_code& error);
  std::size_t Send(const void* data, std::size_t size, boost::system::error_code& error);

  enum Direction { kRead, kWrite };
  // Waits until the socket is ready in `direction` or the deadline has
  // passed. False, with `error` set, when it did not become ready in time.
  bool WaitUntilReady(Direction direction, boost::system::error_code& error);

  NativeHandle Handle;  // invalid once closed or moved from
  boost::asio::detail::socket_ops::state_type State = 0;
  std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
};

}  // namespace tavro::net
