// What /proc/<pid>/status says of a process, for tests that watch one (the
// program under test, or the test itself).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavro::test {

// A numeric field of /proc/<pid>/status ("VmRSS" and "VmHWM" in KiB,
// "Threads", "FDSize"); nullopt when the process or the field is gone.
std::optional<std::int64_t> StatusField(int pid, const std::string& field);

}  // namespace tavro::test
