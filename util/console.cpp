#include "util/console.h"

#include <mutex>
#include <string>

#include "util/platform.h"

namespace tavro {
namespace {

// Guards the console from the start of an announcing action to the end of
// its line, so that lines from different threads never mix.
std::mutex ConsoleLock;

}  // namespace

void WriteLine(std::string_view line) {
  WriteLineAfter([] {}, line);
}

void WriteLineAfter(const std::function<void()>& action, std::string_view line) {
  std::string text(line);
  text += '\n';
  std::lock_guard<std::mutex> lock(ConsoleLock);
  action();
  platform::WriteStandardOutput(text);
}

}  // namespace tavro
