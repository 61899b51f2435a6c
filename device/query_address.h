// Where a device worker sends its scan and discovery datagrams: to every
// socket of the network that the default route leads to, unless the user
// names an address of their own (a network's broadcast address, or one
// socket's address on a network that broadcasts do not reach).
#pragma once

#include <string_view>

namespace tavro {

// The broadcast address that scans and discoveries go to by default.
inline constexpr const char* kBroadcastAddress = "255.255.255.255";

// True for an IPv4 address in dotted decimal text: four numbers from 0 to
// 255 joined by dots, each written without a sign and without leading zeros
// (so that 010 cannot be read as octal by one tool and decimal by another).
bool IsIpv4Address(std::string_view text);

}  // namespace tavro
