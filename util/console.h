// Console output of the program: whole lines on standard output, from any
// thread, never mixed.
#pragma once

#include <functional>
#include <string_view>

namespace tavro {

// Writes `line` and a line end to standard output as one piece and flushes it.
void WriteLine(std::string_view line);

// Runs `action`, then writes `line` as WriteLine does, with no other line in
// between: a line that another thread writes meanwhile waits until this one
// is out, so a line that announces what `action` starts comes before the
// lines of what it started. `action` must not write to the console. When it
// throws, the line is not written and the exception passes on.
void WriteLineAfter(const std::function<void()>& action, std::string_view line);

}  // namespace tavro
