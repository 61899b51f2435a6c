#include "util/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace tavro {
namespace {

// Captured standard output without the CR that Windows adds to each line.
std::string CapturedLines() {
  FlushConsole();  // the lines go out on the console's own thread
  std::string text = ::testing::internal::GetCapturedStdout();
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

TEST(WriteLineAfter, LineWrittenMeanwhileByAnotherThreadComesSecond) {
  ::testing::internal::CaptureStdout();
  std::thread answer;
  std::atomic<bool> answering{false};
  WriteLineAfter(
      [&] {
        answer = std::thread([&] {
          answering.store(true);
          WriteLine("Found");
        });
        while (!answering.load()) std::this_thread::yield();
        // Time for the other thread to reach its write, which must wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      },
      "Discovering...");
  answer.join();
  EXPECT_EQ(CapturedLines(), "Discovering...\nFound\n");
}

TEST(WriteLineAfter, ThrowingActionWritesNoLineAndLeavesTheConsoleUsable) {
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(WriteLineAfter([] { throw std::runtime_error("cannot start"); }, "Scanning..."),
               std::runtime_error);
  WriteLine("report");
  EXPECT_EQ(CapturedLines(), "report\n");
}

}  // namespace
}  // namespace tavro
