#include "tests/support/proc_status.h"

#include <fstream>
#include <sstream>

namespace tavro::test {

std::optional<std::int64_t> StatusField(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) != 0) continue;
    std::istringstream value(line.substr(field.size() + 1));
    std::int64_t number = 0;
    if (value >> number) return number;
  }
  return std::nullopt;
}

}  // namespace tavro::test
