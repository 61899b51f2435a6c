// Runs a command of the installed-program tests to its end and keeps what it
// said, whatever its exit status.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tavro::test {

struct CommandResult {
  int ExitCode = -1;               // 128 + signal when a signal ended it
  std::vector<std::string> Lines;  // standard output and standard error
  std::string Text() const;        // the lines joined, each ended by "\n"
};

// Runs `argv` (argv[0] a path or a name in PATH) with standard error merged
// into standard output. A command still running after `timeout` is killed
// and gives exit code -1.
CommandResult RunToEnd(const std::vector<std::string>& argv,
                       std::chrono::milliseconds timeout = std::chrono::seconds(120));

// The full path of `name` in PATH or the sbin folders, or "" when there is
// none: tests of optional tools skip without them.
std::string FindTool(const std::string& name);

}  // namespace tavro::test
