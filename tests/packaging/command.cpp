/*
 * Starts a command, gathers its merged output as lines and reduces its end to one exit code,
 * leaving callers to judge failure.
 */
#include "tests/packaging/command.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tests/support/process.h"

namespace tavro::test {

std::string CommandResult::Text() const {
  std::string text;
  for (const std::string& line : Lines) text += line + "\n";
  return text;
}

CommandResult RunToEnd(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  std::unique_ptr<Process> process = Process::Start(argv, SpawnOptions{.NamespacePath = "", .MergeStderr = true});
  CommandResult result;
  result.Lines = process->ReadAllLines(timeout);
  // Whatever WaitExit may have stored, a process still not ended after these five seconds gives
  // -1.
  if (!process->WaitExit(std::chrono::seconds(5), &result.ExitCode)) result.ExitCode = -1;
  return result;
}

std::string FindTool(const std::string& name) { return FindInPath(name); }

}  // namespace tavro::test
