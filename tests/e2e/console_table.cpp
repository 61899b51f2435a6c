/*
 * Holds the shared console runs as plain data and names each for gtest. A case pairs the arguments
 * with the lines they must print and, where a socket is present, with the datagram it must have
 * received.
 */
#include "tests/e2e/console_table.h"

#include "app/help_text.h"

namespace tavro::test {

void PrintTo(const ConsoleCase& c, std::ostream* out) { *out << c.Name; }

// gtest needs names that are unique and made of letters, digits or underscores, so each Name must
// be too.
std::string CaseName(const ::testing::TestParamInfo<ConsoleCase>& info) { return info.param.Name; }

std::vector<ConsoleCase> ConsoleCases(const std::string& help_name) {
  const std::string mac = kMac;
  const std::string mac_with_colons = "7A:76:19:0B:94:28";
  const std::string scan_bytes = "68 64 00 06 71 61";
  const std::string turn_on_bytes = "68 64 00 17 64 63 7A 76 19 0B 94 28 20 20 20 20 20 20 00 00 00 00 01";
  const std::string turn_off_bytes = "68 64 00 17 64 63 7A 76 19 0B 94 28 20 20 20 20 20 20 00 00 00 00 00";
  // A LinePerSubscription of 1 points at the "Found" line: two subscriptions make a switch case
  // expect that line twice, between "Discovering..." and the last line.
  return {
      {"Help", false, {}, {"-h"}, HelpLines(help_name, "TavroCtl v" TAVRO_PROJECT_VERSION), -1, "", ""},
      {"ScanOfASocketThatIsOff", true, {"--state", "0"}, {"-s"},
       {"Scanning...", "Scanned WiFi Socket: <ip>, " + mac + ", off"}, -1, "qa", scan_bytes},
      {"QuietScanOfASocketThatIsOn", true, {"--state", "1"}, {"-q", "--scan"},
       {"Scanned WiFi Socket: <ip>, " + mac + ", on"}, -1, "qa", scan_bytes},
      {"TurnOn", true, {"--state", "0"}, {"-o", mac},
       {"Discovering...", "Found WiFi Socket: <ip>", "Turned On"}, 1, "dc", turn_on_bytes},
      {"TurnOffWithColons", true, {"--state", "1"}, {"-f", mac_with_colons, "-t", "30"},
       {"Discovering...", "Found WiFi Socket: <ip>", "Turned Off"}, 1, "dc", turn_off_bytes},
      {"NoSocketGivesNotFoundAfterTheTimeout", false, {}, {"-s", "-t", "2"}, {"Scanning...", "not found!"}, -1, "", ""},
  };
}

}  // namespace tavro::test
