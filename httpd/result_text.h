// The result texts of the HTTP mode's commands: the controller hands the JSON
// texts of an answered command over to the server, and the server answers
// with kResultFalse when none came in time, or kInvalidMacAddress.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tavro {

// A switch command whose socket confirmed it.
inline constexpr const char* kResultTrue = "{\"result\": true}";
// A command that got no result within the time-out.
inline constexpr const char* kResultFalse = "{\"result\": false}";
// A switch path whose MAC field has no separator: no command is handed over.
inline constexpr const char* kInvalidMacAddress = "Invalid MacAddress!";

// A scan command's answer: the socket's dotted address, its MAC text and its
// state word ("on" or "off"), put in as they are, without escaping.
inline std::string ScanResult(const std::string& ip_address, const std::string& mac_address,
                              const std::string& state_word) {
  return "{\"result\": true, \"ip\": \"" + ip_address + "\", \"mac\": \"" + mac_address + "\", \"state\": \"" +
         state_word + "\"}";
}

// The answer of a socket list (GET /sockets) that no socket answered.
inline constexpr const char* kNoSockets = "{\"result\": false, \"sockets\": []}";

// One socket of a socket list: its dotted address, MAC text and state word,
// put in as they are, like ScanResult's.
inline std::string SocketObject(const std::string& ip_address, const std::string& mac_address,
                                const std::string& state_word) {
  return "{\"ip\": \"" + ip_address + "\", \"mac\": \"" + mac_address + "\", \"state\": \"" + state_word + "\"}";
}

// A socket list's answer: the SocketObject texts in order, kNoSockets for
// none.
inline std::string SocketsResult(const std::vector<std::string>& socket_objects) {
  if (socket_objects.empty()) return kNoSockets;
  std::string text = "{\"result\": true, \"sockets\": [";
  for (std::size_t i = 0; i < socket_objects.size(); ++i) {
    if (i > 0) text += ", ";
    text += socket_objects[i];
  }
  return text + "]}";
}

}  // namespace tavro
