/*
 * Turns the argument list into an Options object, starting from its defaults. Two tables map
 * option names to small setters, one for options that take a value and one for bare flags, and
 * ParseOptions looks each argument up in the flags first. Setters check their value through
 * ReadNumber or the MAC parser, and bad input leaves as a UsageError, which main turns into exit
 * code 2. A repeated option overwrites the earlier value.
 */
#include "tools/s20sim/options.h"

#include <charconv>
#include <functional>
#include <map>

namespace tavro::sim {
namespace {

// Returns the number only when the whole text is decimal digits, with an optional minus sign, and
// lies within low and high, both included. The callers' casts to narrower types rely on that
// range.
long ReadNumber(const std::string& option, const std::string& text, long low, long high) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "80x" parses as 80 and is caught by
  // the end check. Empty text and numbers too large for long are reported through error.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw UsageError(option + " needs a number from " + std::to_string(low) + " to " + std::to_string(high) +
                     ", not \"" + text + "\"");
  }
  return value;
}

using ValueSetter = std::function<void(Options&, const std::string& option, const std::string& value)>;
using FlagSetter = std::function<void(Options&)>;

// Built on the first call and shared afterwards. Each setter gets the option's name as well, so
// its error message can say which option was wrong.
const std::map<std::string, ValueSetter>& ValueOptions() {
  static const std::map<std::string, ValueSetter> options = {
      {"--port", [](Options& o, const std::string& n, const std::string& v) {
         o.Port = static_cast<std::uint16_t>(ReadNumber(n, v, 1, 65535));
       }},
      {"--mac", [](Options& o, const std::string& n, const std::string& v) {
         try {
           o.Mac = ParseMacAddress(v);
         } catch (const std::exception& error) {
           // Rethrown as UsageError so that a bad address counts as wrong usage and names the
           // option.
           throw UsageError(n + ": " + error.what());
         }
       }},
      {"--state", [](Options& o, const std::string& n, const std::string& v) {
         o.State = static_cast<std::uint8_t>(ReadNumber(n, v, 0, 1));
       }},
      {"--reply-port", [](Options& o, const std::string& n, const std::string& v) {
         o.ReplyPort = static_cast<std::uint16_t>(ReadNumber(n, v, 1, 65535));
       }},
      {"--fixed-state", [](Options& o, const std::string& n, const std::string& v) {
         // Wider than --state on purpose of the range 0 to 255: a report can carry a byte that is
         // neither on nor off. Giving 0 still counts as set, because the field is optional.
         o.FixedState = static_cast<std::uint8_t>(ReadNumber(n, v, 0, 255));
       }},
      {"--delay-ms", [](Options& o, const std::string& n, const std::string& v) {
         o.DelayMs = static_cast<int>(ReadNumber(n, v, 0, 600000));
       }},
      {"--drop", [](Options& o, const std::string& n, const std::string& v) {
         o.DropPercent = static_cast<int>(ReadNumber(n, v, 0, 100));
       }},
      {"--seed", [](Options& o, const std::string& n, const std::string& v) {
         o.Seed = static_cast<std::uint32_t>(ReadNumber(n, v, 0, 4294967295L));
       }},
      {"--log", [](Options& o, const std::string&, const std::string& v) { o.LogPath = v; }},
  };
  return options;
}

const std::map<std::string, FlagSetter>& FlagOptions() {
  static const std::map<std::string, FlagSetter> options = {
      {"--no-dc", [](Options& o) { o.NoControlAnswer = true; }},
      {"--malformed", [](Options& o) { o.Malformed = true; }},
      {"--oversized", [](Options& o) { o.Oversized = true; }},
      {"--feedback", [](Options& o) { o.Feedback = true; }},
      {"--silent-after-discover", [](Options& o) { o.SilentAfterDiscover = true; }},
      {"--quiet", [](Options& o) { o.Quiet = true; }},
      {"--help", [](Options& o) { o.Help = true; }},
      {"-h", [](Options& o) { o.Help = true; }},
  };
  return options;
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    std::optional<std::string> value;
    // Only names that start with "--" are split, and at the first "=": "--log=a=b" gives the name
    // "--log" and the value "a=b", while "-h=1" stays whole.
    if (const auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    // A flag with a value attached, such as "--quiet=1", does not match here and ends as an
    // unknown option below.
    if (const auto flag = FlagOptions().find(name); flag != FlagOptions().end() && !value) {
      flag->second(options);
      continue;
    }
    const auto setter = ValueOptions().find(name);
    if (setter == ValueOptions().end()) throw UsageError("unknown option \"" + arguments[i] + "\"");
    if (!value) {
      if (i + 1 == arguments.size()) throw UsageError(name + " needs a value");
      // The next argument is taken whatever it looks like, and the loop then skips it: "--log
      // --quiet" logs to a file called "--quiet". An empty value after "=" counts as given and
      // does not reach this point.
      value = arguments[++i];
    }
    setter->second(options, name, *value);
  }
  return options;
}

// The defaults and byte positions in this text are written by hand. A change to the defaults in
// Options or to the offsets in the simulated socket has to be repeated here.
std::string HelpText() {
  return R"(Usage: s20sim [options]

Plays one "S20" Wi-Fi socket: binds the device port on every local address
and answers from that port to the sender's address at the device port.
  "qa" (scan)       answered with the socket's MAC address and state
  "qg" (discover)   answered when the MAC address in it is the socket's
  "cl" (subscribe)  answered when the MAC address in it is the socket's
  "dc" (control)    switches the state to byte 22 and reports it
Prints "s20sim ready" once the port is bound, then runs until it gets
SIGINT or SIGTERM. Run it only inside a private network namespace (see
tests/support/netlab): its answers are real datagrams.

Options (a value may also follow "="):
  --port N          device port, default 10000
  --mac MAC         the socket's MAC address, default 7A-76-19-0B-94-28
  --state 0|1       initial state, default 0 (off)
  --log FILE        append one line per received datagram:
                    <unix-ms> <source-ip>:<source-port> <bytes in hex>
  --quiet           no line per answer ("s20sim ready" is still printed)
  -h, --help        this text

Faults, for tests:
  --reply-port N    answer from port N instead of the device port
  --no-dc           never answer "dc" (the state does not change either)
  --fixed-state N   report state N (0-255) whatever is asked
  --delay-ms N      wait N ms before each answer
  --drop PERCENT    ignore that share of received datagrams (after logging)
  --seed N          seed for --drop, default 1
  --malformed       before each answer, send broken datagrams: empty, 3
                    bytes, a 12-byte "qa", and one with the unknown code "zz"
  --oversized       before each answer, send 65507 bytes coded "QA"; a few
                    of them fill a receive buffer, so later datagrams can
                    be lost
  --feedback        send an "sf" message after each "dc" answer
  --silent-after-discover
                    answer the first "qg", then nothing at all
)";
}

}  // namespace tavro::sim
