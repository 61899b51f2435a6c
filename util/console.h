// Console output of the program: whole lines on standard output.
#pragma once

#include <string_view>

#include "util/platform.h"

namespace tavro {

inline void WriteLine(std::string_view line) { platform::WriteConsoleLine(line); }

}  // namespace tavro
