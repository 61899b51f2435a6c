// How the controller writes scan answers: the console line of a scanned
// socket and the HTTP mode's answer of a socket list. The state word is
// "off" for 0 and "on" for any other state, in both.
#pragma once

#include <cstdint>
#include <string>

#include "app/socket_collection.h"

namespace tavro {

const char* StateWord(std::int32_t state);

// "Scanned WiFi Socket: 192.168.1.20, 7A-76-19-0B-94-28, off".
std::string ScannedLine(const std::string& ip_address, const std::string& mac_address, std::int32_t state);

// The answer of GET /sockets for `sockets`, in their order.
std::string SocketsResultText(const SocketCollection::Sockets& sockets);

}  // namespace tavro
