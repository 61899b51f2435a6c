/*
 * Turns the error codes of Asio's IPv4 UDP calls into exceptions whose text names what failed. A
 * socket goes through OpenAndBind once, then SendDatagram uses it with endpoints such as those
 * from MakeEndpoint. No state is kept here; the caller owns the socket.
 */
#include "net/udp_socket.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <stdexcept>

#include "net/bind_error.h"

namespace tavro::net {

using boost::asio::ip::udp;

void OpenAndBind(udp::socket& socket, std::uint16_t port) {
  boost::system::error_code error;
  socket.open(udp::v4(), error);
  if (error) throw BindError("Could not open socket: " + error.message());
  // No reuse_address: a port held by another socket must fail here.
  socket.bind(udp::endpoint(udp::v4(), port), error);
  if (!error) return;
  // A separate code for the close, because error still holds the bind failure that selects the
  // exception below.
  boost::system::error_code ignored;
  socket.close(ignored);
  if (error == boost::asio::error::address_in_use) throw BindError::ForAddressInUse();
  throw BindError("Could not bind socket to port " + std::to_string(port) + ": " + error.message());
}

udp::endpoint MakeEndpoint(const std::string& address, std::uint16_t port) {
  boost::system::error_code error;
  // This only parses text and looks up no names, so "localhost" throws just as "1.2.3" does.
  const auto ip = boost::asio::ip::make_address_v4(address, error);
  if (error) throw std::runtime_error("Invalid IPv4 address: \"" + address + "\"");
  return udp::endpoint(ip, port);
}

void SendDatagram(udp::socket& socket, const udp::endpoint& destination, const void* data, std::size_t size) {
  boost::system::error_code error;
  socket.send_to(boost::asio::buffer(data, size), destination, 0, error);
  if (error) {
    throw std::runtime_error("Could not send to " + destination.address().to_string() + ":" +
                             std::to_string(destination.port()) + ": " + error.message());
  }
}

}  // namespace tavro::net
