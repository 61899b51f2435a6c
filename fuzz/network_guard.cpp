#include "fuzz/network_guard.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tavro::fuzz {

// /proc/self/net/dev lists the interfaces of the namespace this process is in
// (unlike /sys/class/net, which shows the namespace sysfs was mounted from).
// After two header lines, each line starts with the interface name and ":".
void RequireEmptyNetworkNamespace() {
  std::ifstream devices("/proc/self/net/dev");
  std::string line;
  int line_number = 0;
  bool readable = false;
  while (std::getline(devices, line)) {
    readable = true;
    if (++line_number <= 2) continue;
    const std::size_t colon = line.find(':');
    const std::size_t first = line.find_first_not_of(' ');
    const std::string name = colon == std::string::npos ? line : line.substr(first, colon - first);
    if (name != "lo") {
      std::fprintf(stderr,
                   "refusing to run: network interface \"%s\" present; run this target inside an empty "
                   "network namespace (unshare --net), for example through fuzz/run\n",
                   name.c_str());
      std::exit(2);
    }
  }
  if (!readable) {
    std::fprintf(stderr, "refusing to run: cannot list the network interfaces (/proc/self/net/dev)\n");
    std::exit(2);
  }
}

}  // namespace tavro::fuzz
