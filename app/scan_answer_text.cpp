/*
 * Puts scan results into words, for one console line or for a whole socket list.
 */
#include "app/scan_answer_text.h"

#include <vector>

#include "httpd/result_text.h"

namespace tavro {

// Returns string literals, so the pointer stays valid and must not be freed.
const char* StateWord(std::int32_t state) { return state == 0 ? "off" : "on"; }

std::string ScannedLine(const std::string& ip_address, const std::string& mac_address, std::int32_t state) {
  return "Scanned WiFi Socket: " + ip_address + ", " + mac_address + ", " + StateWord(state);
}

std::string SocketsResultText(const SocketCollection::Sockets& sockets) {
  std::vector<std::string> objects;
  // An empty list passes no objects on to SocketsResult.
  objects.reserve(sockets.size());
  for (const ScannedSocket& socket : sockets) {
    objects.push_back(SocketObject(socket.IpAddress, socket.MacAddress, StateWord(socket.State)));
  }
  return SocketsResult(objects);
}

}  // namespace tavro
