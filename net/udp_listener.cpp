#include "net/udp_listener.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "net/udp_socket.h"

namespace tavro::net {

using boost::asio::ip::udp;

namespace {

// Large enough for any UDP datagram over IPv4.
constexpr std::size_t kReceiveBufferSize = 64 * 1024;

}  // namespace

struct UdpListener::State {
  boost::asio::io_context Io;
  udp::socket Socket{Io};         // used on the receiving thread once started
  std::uint16_t BoundPort = 0;    // set at construction, read-only afterwards
  std::vector<std::uint8_t> Buffer = std::vector<std::uint8_t>(kReceiveBufferSize);  // receiving thread
  udp::endpoint Source;           // receiving thread: the sender of the datagram in Buffer
  Handler OnDatagram;             // set by Start before the thread exists
  std::thread Receiver;
  std::mutex LifeLock;            // serialises Start and Close
  bool Closed = false;            // guarded by LifeLock

  void Receive() {
    Socket.async_receive_from(boost::asio::buffer(Buffer), Source,
                              [this](const boost::system::error_code& error, std::size_t size) {
                                Received(error, size);
                              });
  }

  void Received(const boost::system::error_code& error, std::size_t size) {
    // Close cancels the pending receive: then the thread's run loop ends.
    if (error == boost::asio::error::operation_aborted || !Socket.is_open()) return;
    // Other errors (such as a reset reported for an earlier datagram) concern
    // one datagram only; receiving goes on.
    if (!error) Dispatch(size);
    Receive();
  }

  void Dispatch(std::size_t size) {
    try {
      OnDatagram(std::span<const std::uint8_t>(Buffer.data(), size), Source.address().to_string(), Source.port());
    } catch (...) {
      // The handler's error ends the handling of this datagram only.
    }
  }
};

UdpListener::UdpListener(std::uint16_t port) : Inner(std::make_unique<State>()) {
  OpenAndBind(Inner->Socket, port);
  Inner->BoundPort = Inner->Socket.local_endpoint().port();
}

UdpListener::~UdpListener() { Close(); }

void UdpListener::Start(Handler handler) {
  std::lock_guard<std::mutex> lock(Inner->LifeLock);
  if (Inner->Closed || Inner->Receiver.joinable()) return;
  Inner->OnDatagram = std::move(handler);
  Inner->Receive();
  Inner->Receiver = std::thread([state = Inner.get()] { state->Io.run(); });
}

void UdpListener::ReplyTo(const std::string& address, std::uint16_t port, std::span<const std::uint8_t> bytes) {
  SendDatagram(Inner->Socket, MakeEndpoint(address, port), bytes.data(), bytes.size());
}

void UdpListener::Close() {
  std::lock_guard<std::mutex> lock(Inner->LifeLock);
  if (Inner->Closed) return;
  Inner->Closed = true;
  if (!Inner->Receiver.joinable()) {
    boost::system::error_code ignored;
    Inner->Socket.close(ignored);
    return;
  }
  // The socket belongs to the receiving thread: close it there, after the
  // handler in progress (if any) has returned, then wait for the thread.
  boost::asio::post(Inner->Io, [state = Inner.get()] {
    boost::system::error_code ignored;
    state->Socket.close(ignored);
  });
  Inner->Receiver.join();
}

std::uint16_t UdpListener::LocalPort() const { return Inner->BoundPort; }

}  // namespace tavro::net
