// An accepted TCP connection with a deadline for its reads and writes, usable
// by the synchronous reads and writes of Asio and Beast (SyncReadStream,
// SyncWriteStream). It owns the socket and closes it.
//
// The socket is non-blocking and registered with nothing (net/socket_calls.h).
// Every read and write is first tried at once: a request from a nearby client
// has usually arrived whole by the time its thread reads it, and a small
// response fits the send buffer. Only when the socket is not ready does the
// thread wait for it, in the system's poll for this one socket, with the time
// left until the deadline: no timer and no descriptor beyond the socket.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstddef>

#include "net/socket_calls.h"
#include "net/socket_handle.h"

namespace tavro::net {

class ConnectionSocket {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes ownership of the accepted, non-blocking `handle`. No deadline is set
  // yet (see ExpiresAt).
  explicit ConnectionSocket(SocketHandle handle) : Handle(handle) {}
  ~ConnectionSocket() { Close(); }

  ConnectionSocket(ConnectionSocket&& other) noexcept;
  ConnectionSocket& operator=(ConnectionSocket&&) = delete;
  ConnectionSocket(const ConnectionSocket&) = delete;
  ConnectionSocket& operator=(const ConnectionSocket&) = delete;

  // Reads and writes fail with boost::beast::error::timeout from `deadline` on.
  void ExpiresAt(Clock::time_point deadline) { Deadline = deadline; }
  void ExpiresAfter(Clock::duration span) { Deadline = Clock::now() + span; }

  // What the peer has sent that has not been read yet, as far as the system
  // has heard, without reading it or waiting: nothing; bytes; or the end of
  // the connection (the peer closed its sending side, or reset it).
  enum class Pending { kNothing, kBytes, kEnd };
  Pending Peek() const;

  // Stops sending: the client reads the end of the stream.
  void ShutdownSend();
  void Close();

  // SyncReadStream and SyncWriteStream: each reads into, or writes from, the
  // first non-empty buffer. The end of the stream is boost::asio::error::eof.
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& error) {
    const boost::asio::mutable_buffer buffer = FirstBuffer<boost::asio::mutable_buffer>(buffers);
    return Read(buffer.data(), buffer.size(), error);
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& error) {
    const boost::asio::const_buffer buffer = FirstBuffer<boost::asio::const_buffer>(buffers);
    return Write(buffer.data(), buffer.size(), error);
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

  // One read or write of at most `size` bytes, waiting for the socket until
  // the deadline when it is not ready.
  std::size_t Read(void* data, std::size_t size, boost::system::error_code& error);
  std::size_t Write(const void* data, std::size_t size, boost::system::error_code& error);
  // Makes `attempt` (a Receive or a Send) until it is not kNotReady, waiting
  // in `direction` between attempts.
  template <class Attempt>
  std::size_t Repeat(Direction direction, Attempt attempt, boost::system::error_code& error);

  // Waits until the socket is ready in `direction`; false, with `error` set,
  // when the deadline passed first or the wait failed.
  bool WaitUntilReadyOrDeadline(Direction direction, boost::system::error_code& error);

  SocketHandle Handle;  // kNone once closed or moved from
  Clock::time_point Deadline = Clock::time_point::max();
};

}  // namespace tavro::net
