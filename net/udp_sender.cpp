/*
 * Sends datagrams through one IPv4 socket that stays unopened until it is needed. Each send passes
 * through State::Open, which binds on the first call and returns at once afterwards, so the local
 * port stays the same from then on. Both broadcast calls share one routine that switches the
 * socket's broadcast option on around a single send. That option and the open state belong to the
 * one socket and have no lock.
 */
#include "net/udp_sender.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/socket_base.hpp>
#include <stdexcept>

#include "net/udp_socket.h"

namespace tavro::net {

using boost::asio::ip::udp;

struct UdpSender::State {
  boost::asio::io_context Io;
  udp::socket Socket{Io};
  std::uint16_t RequestedPort = 0;
  std::uint16_t BoundPort = 0;  // 0 until the socket is bound

  // When OpenAndBind throws, it leaves the socket closed, so BoundPort stays 0 and the next send
  // tries to bind again.
  void Open() {
    if (Socket.is_open()) return;
    OpenAndBind(Socket, RequestedPort);
    BoundPort = Socket.local_endpoint().port();
  }

  // Sends with broadcasting allowed for this one send only.
  void SendAllowingBroadcast(const udp::endpoint& destination, std::span<const std::uint8_t> bytes) {
    Open();
    boost::system::error_code error;
    Socket.set_option(boost::asio::socket_base::broadcast(true), error);
    if (error) throw std::runtime_error("Could not allow broadcast: " + error.message());
    // Forbidden again whatever the send does, so a later SendTo can never
    // broadcast by accident.
    struct Forbid {
      udp::socket& Socket;
      // Runs on a throwing send too; the error code overload keeps a failure here from throwing
      // out of a destructor, which would end the process.
      ~Forbid() {
        boost::system::error_code ignored;
        Socket.set_option(boost::asio::socket_base::broadcast(false), ignored);
      }
    } forbid{Socket};
    SendDatagram(Socket, destination, bytes.data(), bytes.size());
  }
};

UdpSender::UdpSender(std::uint16_t local_port) : Inner(std::make_unique<State>()) {
  Inner->RequestedPort = local_port;
}

UdpSender::~UdpSender() = default;

void UdpSender::SendTo(const std::string& address, std::uint16_t port, std::span<const std::uint8_t> bytes) {
  // Parsed before Open, so invalid address text throws without taking a port.
  const udp::endpoint destination = MakeEndpoint(address, port);
  Inner->Open();
  SendDatagram(Inner->Socket, destination, bytes.data(), bytes.size());
}

void UdpSender::Broadcast(std::uint16_t port, std::span<const std::uint8_t> bytes) {
  Inner->SendAllowingBroadcast(udp::endpoint(boost::asio::ip::address_v4::broadcast(), port), bytes);
}

void UdpSender::BroadcastTo(const std::string& address, std::uint16_t port, std::span<const std::uint8_t> bytes) {
  Inner->SendAllowingBroadcast(MakeEndpoint(address, port), bytes);
}

std::uint16_t UdpSender::LocalPort() const { return Inner->BoundPort; }

}  // namespace tavro::net
