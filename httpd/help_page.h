// The help page: what the server's commands are, with example links that
// carry the port and, once known, the MAC address of a scanned socket.
#pragma once

#include <cstdint>
#include <string>

namespace tavro {

// The page's 57 lines, each followed by CR LF. `title` is the program title,
// `port` the server's port, `mac_text` the MAC address for the example links
// (or the placeholder "MacAddress"). The values go in as they are.
std::string HelpPage(const std::string& title, std::int32_t port, const std::string& mac_text);

}  // namespace tavro
