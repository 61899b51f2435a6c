// Console output of the program: whole lines on standard output, from any
// thread, never mixed, in the order they were written. Writing never waits
// for standard output: the lines go out on a thread of their own, so a
// reader that takes nothing (a full pipe, a stopped terminal) holds up no
// other work. While it takes nothing, lines beyond a limit are dropped; a
// reader that takes them, however slowly, loses none.
#pragma once

#include <functional>
#include <string_view>

namespace tavro {

// Hands `line` and a line end over to standard output as one piece.
void WriteLine(std::string_view line);

// Runs `action`, then writes `line` as WriteLine does, with no other line in
// between: a line that another thread writes meanwhile waits until this one
// is handed over, so a line that announces what `action` starts comes before
// the lines of what it started. `action` must not write to the console. When
// it throws, the line is not written and the exception passes on.
void WriteLineAfter(const std::function<void()>& action, std::string_view line);

// Waits until every line written so far has gone to standard output and been
// flushed there, for as long as standard output takes. Call it before the
// process ends.
void FlushConsole();

}  // namespace tavro
