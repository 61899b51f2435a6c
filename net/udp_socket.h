// Helpers shared by the UDP listener and sender (inside net/ only): opening
// and binding an IPv4 socket, and reading address text.
#pragma once

#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <string>

namespace tavro::net {

// Opens `socket` for IPv4 and binds it to 0.0.0.0:`port` without address
// reuse. Throws BindError; the socket is closed again then.
void OpenAndBind(boost::asio::ip::udp::socket& socket, std::uint16_t port);

// The endpoint of a dotted IPv4 `address`. Throws std::runtime_error for text
// that is not one.
boost::asio::ip::udp::endpoint MakeEndpoint(const std::string& address, std::uint16_t port);

// Sends one datagram; throws std::runtime_error naming the destination and
// the system's error when it fails.
void SendDatagram(boost::asio::ip::udp::socket& socket, const boost::asio::ip::udp::endpoint& destination,
                  const void* data, std::size_t size);

}  // namespace tavro::net
