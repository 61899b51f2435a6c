// The MAC page, which the help page loads in an invisible frame: it reloads
// itself every two seconds until a scan has found a socket, then hands that
// socket's MAC address to the help page's example links.
#pragma once

#include <string>

namespace tavro {

// The page's 20 lines, each followed by CR LF. `title` is the program title,
// `mac_text` the MAC address of the last scanned socket or the placeholder
// "MacAddress". The values go in as they are.
std::string MacPage(const std::string& title, const std::string& mac_text);

}  // namespace tavro
