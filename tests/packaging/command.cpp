#include "tests/packaging/command.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tests/support/process.h"

namespace tavro::testing {

std::string CommandResult::Text() const {
  std::string text;
  for (const std::string& line : Lines) text += line + "\n";
  return text;
}

CommandResult RunToEnd(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  std::unique_ptr<Process> process = Process::Start(argv, SpawnOptions{.NamespacePath = "", .MergeStderr = true});
  CommandResult result;
  result.Lines = process->ReadAllLines(timeout);
  if (!process->WaitExit(std::chrono::seconds(5), &result.ExitCode)) result.ExitCode = -1;
  return result;
}

std::string FindTool(const std::string& name) {
  std::string folders = "/usr/local/sbin:/usr/sbin:/sbin";
  if (const char* path = std::getenv("PATH")) folders = std::string(path) + ":" + folders;
  std::size_t begin = 0;
  while (begin <= folders.size()) {
    std::size_t end = folders.find(':', begin);
    if (end == std::string::npos) end = folders.size();
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(begin, end - begin)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    begin = end + 1;
  }
  return "";
}

}  // namespace tavro::testing
