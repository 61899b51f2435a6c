#include "util/console.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>

#include "util/line_writer.h"
#include "util/platform.h"

namespace tavro {
namespace {

// While standard output takes nothing (one line on its way this long), lines
// wait up to about what a pipe holds: far more than a console run writes.
constexpr std::chrono::milliseconds kOutputStuckAfter{1000};
constexpr std::size_t kMaxWaitingBytes = 64 * 1024;

// Guards the console from the start of an announcing action to the hand-over
// of its line, so that lines from different threads never mix and keep
// their order.
std::mutex ConsoleLock;

// Made with the first line and never freed: lines may be written until the
// process ends. None when its thread cannot be made; lines are then written
// by the thread that writes them.
LineWriter* MakeWriter() {
  try {
    return new LineWriter(platform::WriteStandardOutput, kMaxWaitingBytes, kOutputStuckAfter);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The writer once the first line has made it; none before.
std::atomic<LineWriter*> MadeWriter{nullptr};

LineWriter* Writer() {
  static LineWriter* const writer = [] {
    LineWriter* const made = MakeWriter();
    MadeWriter.store(made, std::memory_order_release);
    return made;
  }();
  return writer;
}

}  // namespace

void WriteLine(std::string_view line) {
  WriteLineAfter([] {}, line);
}

void WriteLineAfter(const std::function<void()>& action, std::string_view line) {
  std::string text(line);
  text += '\n';
  LineWriter* const writer = Writer();
  std::lock_guard<std::mutex> lock(ConsoleLock);
  action();
  if (writer != nullptr) {
    writer->Write(std::move(text));
  } else {
    platform::WriteStandardOutput(text);
  }
}

void FlushConsole() {
  if (LineWriter* const writer = MadeWriter.load(std::memory_order_acquire)) writer->Flush();
}

}  // namespace tavro
