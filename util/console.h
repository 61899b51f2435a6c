// Console output of the program: whole lines on standard output.
#pragma once

#include <functional>
#include <string_view>

#include "util/platform.h"

namespace tavro {

inline void WriteLine(std::string_view line) { platform::WriteConsoleLine(line); }

// Runs `action` and then writes `line`, before any line that another thread
// writes meanwhile: for a line that announces what `action` starts.
inline void WriteLineAfter(const std::function<void()>& action, std::string_view line) {
  platform::WriteConsoleLineAfter(action, line);
}

}  // namespace tavro
