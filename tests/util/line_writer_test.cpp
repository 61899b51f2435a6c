#include "util/line_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace tavro {
namespace {

// Longer than any test runs: the output is slow, never stuck.
constexpr std::chrono::milliseconds kNeverStuck = std::chrono::hours(1);

// An output that keeps what it is given and, while closed, holds the line
// it has been given until it is opened.
class GatedOutput {
 public:
  LineWriter::Output Output() {
    return [this](std::string_view text) {
      std::unique_lock<std::mutex> lock(OutputLock);
      if (!Entered) {
        Entered = true;
        FirstEntered.set_value();
      }
      GateOpened.wait(lock, [this] { return Open; });
      Taken.emplace_back(text);
    };
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(OutputLock);
    Open = true;
    GateOpened.notify_all();
  }
  // Waits until the output holds its first line.
  void AwaitFirstLine() { FirstEntered.get_future().wait(); }
  std::vector<std::string> TakenLines() {
    std::lock_guard<std::mutex> lock(OutputLock);
    return Taken;
  }

 private:
  std::mutex OutputLock;  // guards the fields below
  std::condition_variable GateOpened;
  bool Open = false;
  bool Entered = false;
  std::promise<void> FirstEntered;
  std::vector<std::string> Taken;
};

TEST(LineWriter, PassesEveryLineOnInOrder) {
  GatedOutput output;
  output.OpenGate();
  LineWriter writer(output.Output(), 1024, kNeverStuck);
  std::vector<std::string> lines;
  for (int i = 0; i < 50; ++i) lines.push_back("line " + std::to_string(i) + "\n");
  for (const std::string& line : lines) writer.Write(line);
  writer.Flush();
  EXPECT_EQ(output.TakenLines(), lines);
}

// While the output takes nothing (here: from the first moment it holds a
// line), writers go on: lines wait up to the limit, the ones beyond it are
// lost, and once the output takes again every line that waited goes out,
// and so do new ones.
TEST(LineWriter, OutputThatTakesNothingHoldsUpNoWriterAndCostsOnlyTheLinesBeyondTheLimit) {
  GatedOutput output;
  LineWriter writer(output.Output(), 9, std::chrono::milliseconds(0));
  writer.Write("a\n");
  output.AwaitFirstLine();  // the output holds "a" and takes nothing more
  for (const char* line : {"bb\n", "cc\n", "dd\n", "ee\n", "f\n"}) writer.Write(line);
  output.OpenGate();
  writer.Flush();
  writer.Write("gg\n");
  writer.Flush();
  EXPECT_EQ(output.TakenLines(), (std::vector<std::string>{"a\n", "bb\n", "cc\n", "dd\n", "gg\n"}));
}

// An output that is slow but not stuck loses no line, however many wait.
TEST(LineWriter, SlowOutputLosesNoLineBeyondTheLimit) {
  GatedOutput output;
  LineWriter writer(output.Output(), 9, kNeverStuck);
  writer.Write("a\n");
  output.AwaitFirstLine();
  std::vector<std::string> lines = {"a\n"};
  for (int i = 0; i < 20; ++i) lines.push_back("line " + std::to_string(i) + "\n");
  for (std::size_t i = 1; i < lines.size(); ++i) writer.Write(lines[i]);
  output.OpenGate();
  writer.Flush();
  EXPECT_EQ(output.TakenLines(), lines);
}

TEST(LineWriter, DestroyingItPassesOnTheLinesStillWaiting) {
  GatedOutput output;
  {
    LineWriter writer(output.Output(), 1024, kNeverStuck);
    writer.Write("first\n");
    output.AwaitFirstLine();
    writer.Write("second\n");
    output.OpenGate();
  }
  EXPECT_EQ(output.TakenLines(), (std::vector<std::string>{"first\n", "second\n"}));
}

}  // namespace
}  // namespace tavro
