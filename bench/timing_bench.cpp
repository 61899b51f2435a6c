// How close the program's waits come to their nominal values on the
// system's clock: the device worker's first query and its one-second
// rhythm, how soon Stop ends it, the console's time-out, the pause before a
// control command and its re-sends, and an HTTP command with a time-out of
// 0. The tests check the durations the program asks for, on a clock of
// their own; these are the figures a user sees. Every figure runs in a
// private lab of its own.
#include <algorithm>
#include <future>
#include <memory>

#include "bench/figure.h"
#include "device/tavro.h"
#include "tests/e2e/lab_http_client.h"
#include "tests/e2e/scenario.h"
#include "tests/e2e/server_watch.h"
#include "tests/support/simulator.h"

namespace tavro::test {
namespace {

using bench::Ms;
using bench::ReportFigure;

constexpr std::int32_t kPort = 10000;

class WorkerTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    Lab = std::make_unique<TestLab>(1);
    Lab->EnterHost();
  }
  std::unique_ptr<TestLab> Lab;
};

// A scan worker whose end the caller can wait for.
struct ScanWorker {
  ScanWorker() : Worker(TTavro::Create(kPort)) {
    Worker->OnDestroy = [this](TTavro*) { Destroyed.set_value(); };
  }
  TTavro* Worker;  // frees itself; not touched after Destroyed
  std::promise<void> Destroyed;
};

TEST_F(WorkerTiming, ScanRhythm) {
  Simulator socket(*Lab, 0);
  ScanWorker scan;
  const std::int64_t started = UnixMs();
  scan.Worker->Start();
  const std::vector<LoggedDatagram> sent = socket.WaitForReceived("qa", 4, seconds(30));
  scan.Worker->Stop();
  scan.Destroyed.get_future().wait();
  ASSERT_GE(sent.size(), 4u);
  const std::int64_t first = sent.front().UnixMs - started;
  ReportFigure("worker: Start to first scan", Ms(first), "-", "< 700 ms", first < 700);
  std::int64_t shortest = 1 << 30;
  std::int64_t longest = 0;
  for (std::size_t i = 1; i < sent.size(); ++i) {
    shortest = std::min(shortest, sent[i].UnixMs - sent[i - 1].UnixMs);
    longest = std::max(longest, sent[i].UnixMs - sent[i - 1].UnixMs);
  }
  ReportFigure("worker: gap between scans, shortest and longest", Ms(shortest) + ", " + Ms(longest), "nominal 1000 ms",
               "700 to 1700 ms", shortest > 700 && longest < 1700);
}

TEST_F(WorkerTiming, StopToDestroy) {
  Simulator socket(*Lab, 0);
  ScanWorker scan;
  scan.Worker->Start();
  ASSERT_EQ(socket.WaitForReceived("qa", 1, seconds(30)).size(), 1u);
  const auto stopped = std::chrono::steady_clock::now();
  scan.Worker->Stop();
  scan.Destroyed.get_future().wait();
  const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - stopped).count();
  ReportFigure("worker: Stop to OnDestroy", Ms(took), "next wake-up 1000 ms", "< 900 ms", took < 900);
}

class ConsoleTiming : public Scenario {};

TEST_F(ConsoleTiming, NotFoundAfterOneSecond) {
  BuildLab(1);
  const RunResult run = RunTavroCtl({"-s", "-t", "1"});
  ASSERT_EQ(run.Output, (Lines{"Scanning...", "not found!"}));
  ReportFigure("console: \"-s -t 1\" without a socket, start to end", Ms(run.Duration.count()), "nominal 2000 ms",
               "<= 6000 ms", run.Duration <= seconds(6));
}

TEST_F(ConsoleTiming, ControlPauseAndResends) {
  BuildLab(1);
  StartSocket(0, {"--no-dc"});
  const RunResult run = RunTavroCtl({"-f", kMac, "-t", "3"});
  ASSERT_TRUE(run.Ended);
  const auto subscribes = SocketLog(0, "cl");
  const auto controls = SocketLog(0, "dc");
  ASSERT_FALSE(subscribes.empty());
  ASSERT_GE(controls.size(), 3u);
  const std::int64_t pause = controls.front().UnixMs - subscribes.front().UnixMs;
  ReportFigure("console: subscription to first control", Ms(pause), "nominal 1000 ms", "900 to 1500 ms",
               pause >= 900 && pause <= 1500);
  std::int64_t longest = 0;
  for (std::size_t i = 1; i < controls.size(); ++i) {
    longest = std::max(longest, controls[i].UnixMs - controls[i - 1].UnixMs);
  }
  ReportFigure("console: longest gap between control re-sends", Ms(longest), "nominal 500 ms", "<= 1000 ms",
               longest <= 1000);
}

TEST_F(ConsoleTiming, HttpCommandWithTimeoutZero) {
  constexpr int kHttpPort = 8080;
  BuildLab(1);
  std::unique_ptr<Process> server = StartTavroCtl({"-q", "-t", "0", "-l", std::to_string(kHttpPort)});
  ASSERT_TRUE(WaitUntilServing(Lab(), kHttpPort));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Get(Lab(), kHttpPort, "/scan").Body, "{\"result\": false}");
  const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
  ReportFigure("HTTP: /scan with \"-t 0\", request to answer", Ms(took), "one step 500 ms", "< 3000 ms", took < 3000);
}

}  // namespace
}  // namespace tavro::test
