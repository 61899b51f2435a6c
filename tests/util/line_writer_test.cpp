#include "util/line_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {
namespace {

// Longer than any test runs: the output is slow, never stuck.
constexpr std::chrono::milliseconds kNeverStuck = std::chrono::hours(1);

// How long a Flush gets to return while the output still holds a line. One
// that does not wait for that line returns at once; a correct one returns
// only after the line is let go, however long it is held, so this only
// decides how surely such a fault shows, never whether a correct writer
// passes.
constexpr std::chrono::seconds kChanceToReturnEarly{1};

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

// An output that takes every line at once but one: of the line at
// `held_index` it takes the first half, then holds the rest until let go, like
// a reader that is slow to read a pipe.
class OutputHoldingALine {
 public:
  explicit OutputHoldingALine(std::size_t held_index) : HeldIndex(held_index) {}

  LineWriter::Output Output() {
    return [this](std::string_view text) {
      std::unique_lock<std::mutex> lock(OutputLock);
      if (LinesBegun++ != HeldIndex) {
        Taken += text;
        return;
      }
      const std::size_t half = text.size() / 2;
      Taken += text.substr(0, half);
      Holding = true;
      Changed.notify_all();
      Changed.wait(lock, [this] { return LetGoOf; });
      Taken += text.substr(half);
    };
  }
  // Waits until the output holds its line half-taken.
  void AwaitHolding() {
    std::unique_lock<std::mutex> lock(OutputLock);
    Changed.wait(lock, [this] { return Holding; });
  }
  void LetGo() {
    std::lock_guard<std::mutex> lock(OutputLock);
    LetGoOf = true;
    Changed.notify_all();
  }
  std::string TakenText() {
    std::lock_guard<std::mutex> lock(OutputLock);
    return Taken;
  }

 private:
  const std::size_t HeldIndex;
  std::mutex OutputLock;            // guards the fields below
  std::condition_variable Changed;  // Holding or LetGoOf set
  std::size_t LinesBegun = 0;
  bool Holding = false;
  bool LetGoOf = false;
  std::string Taken;  // every character the output has taken, in order
};

// The end of a console run: the lines it writes, the last of them still on its
// way to a slow reader when the run flushes the console.
struct RunEnd {
  std::string Name;
  std::vector<std::string> Lines;
};

void PrintTo(const RunEnd& run, std::ostream* out) { *out << run.Name; }

class LineWriterAtRunEnd : public ::testing::TestWithParam<RunEnd> {};

// The program ends as soon as Flush returns, so what the output has taken by
// then is all its reader ever gets: Flush returns only once every line is
// whole there, the last one above all, however long the output takes.
TEST_P(LineWriterAtRunEnd, FlushReturnsOnlyOnceEveryLineIsWhole) {
  const RunEnd& run = GetParam();
  OutputHoldingALine output(run.Lines.size() - 1);
  LineWriter writer(output.Output(), 1024, kNeverStuck);
  std::string written;
  for (const std::string& line : run.Lines) {
    writer.Write(line);
    written += line;
  }
  output.AwaitHolding();
  std::future<std::string> taken_when_flushed = std::async(std::launch::async, [&] {
    writer.Flush();
    return output.TakenText();
  });
  taken_when_flushed.wait_for(kChanceToReturnEarly);
  output.LetGo();
  EXPECT_EQ(taken_when_flushed.get(), written) << "what the output had taken when Flush returned";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineWriterAtRunEnd,
    ::testing::Values(RunEnd{"ScanFindsNoSocket", {"Scanning...\n", "not found!\n"}},
                      RunEnd{"SwitchTurnsOn", {"Discovering...\n", "Found WiFi Socket: 10.213.0.10\n", "Turned On\n"}},
                      RunEnd{"ErrorReport",
                             {"Exception at 00007FFD2C3A1B40: BindError:\n",
                              "Could not bind socket. Address and port are already in use.\n"}}),
    [](const ::testing::TestParamInfo<RunEnd>& info) { return info.param.Name; });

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
