/*
 * Builds the help text as a list of lines, filling in the file name, the title and the default
 * values. Column layout rests on literal tabs, so a changed option text may need a different
 * number of them to stay aligned. Port and time-out come from the shared constants, so a new
 * default shows up here without an edit.
 */
#include "app/help_text.h"

#include "app/option_defaults.h"
#include "util/product.h"

namespace tavro {

std::vector<std::string> HelpLines(const std::string& file_name, const std::string& program_title) {
  // Shared start of the usage and example lines, so all of them show the same file name.
  const std::string usage = "\t" + file_name;
  return {
      "",
      program_title,
      "\t\t\t\t\t\t\t" + std::string(kProductWebAddress),
      "",
      "Supported models:",
      "\tS20",
      "",
      "",
      "Usage:",
      usage + " [Options]",
      "",
      "Options:",
      "\t-s\t\t\tScans the WiFi socket",
      "\t-o MacAddress\t\tTurns the WiFi socket On",
      "\t-f MacAddress\t\tTurns the WiFi socket Off",
      "\t-p Port\t\t\tSpecifies the port to connect to on the WiFi",
      "\t\t\t\t  socket (default: " + std::to_string(kDefaultPort) + ")",
      "\t-t Sec\t\t\tSpecifies the number of seconds to wait",
      "\t\t\t\t  for response (default: " + std::to_string(kDefaultTimeout) + ")",
      "\t-l Port\t\t\tListens for an incoming connection",
      "\t\t\t\t  \"-l 8080\" will open port 8080 for HTTP",
      "\t-a username:password\tUse HTTP basic authentication",
      "\t-q\t\t\tQuiet mode. Suppress all warning and messages",
      "\t-h\t\t\tPrints this help summary page",
      "",
      "Example:",
      usage + " -s",
      usage + " -o 7A-76-19-0B-94-28",
      usage + " -f 7A:76:19:0B:94:28 -t 30",
      usage + " -l 8080",
      usage + " -l 8080 -t 30 -a admin:kiwi7",
  };
}

}  // namespace tavro
