// The simulator's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/mac_address.h"

namespace tavro::sim {

struct Options {
  std::uint16_t Port = 10000;                 // the device port: bound, and answered to
  MacAddress Mac{0x7A, 0x76, 0x19, 0x0B, 0x94, 0x28};
  std::uint8_t State = 0;                     // initial switch state
  std::optional<std::uint16_t> ReplyPort;     // fault: answer from this port instead
  bool NoControlAnswer = false;               // fault: never answer "dc"
  std::optional<std::uint8_t> FixedState;     // fault: report this state whatever is asked
  int DelayMs = 0;                            // wait before each answer
  int DropPercent = 0;                        // share of received datagrams ignored
  std::uint32_t Seed = 1;                     // for the drop decisions
  bool Malformed = false;                     // send small broken datagrams before each answer
  bool Oversized = false;                     // send a datagram of the largest size before each answer
  bool Feedback = false;                      // send "sf" after each "dc" answer
  bool SilentAfterDiscover = false;           // answer the first "qg", then nothing
  std::string LogPath;                        // one line per received datagram
  bool Quiet = false;                         // no line per answer
  bool Help = false;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the arguments after the program name. Throws UsageError.
Options ParseOptions(const std::vector<std::string>& arguments);

// The text of --help.
std::string HelpText();

}  // namespace tavro::sim
