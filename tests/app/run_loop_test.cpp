// The console modes' timing, with the controller in this process on a clock
// that the test moves, inside a private lab: the main loop's 500 ms step,
// the time-out counted in whole seconds, the second before a switch's first
// control and the control sent again at every step.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/app/controller_run.h"
#include "tests/support/simulator.h"

namespace tavro::test {
namespace {

using namespace std::chrono_literals;

using RunLoopTest = ControllerLabTest;

struct TimeoutCase {
  std::string Name;
  std::string Timeout;  // the value of --timeout
  std::chrono::milliseconds End;  // the clock's time at the step that ends the run
};

void PrintTo(const TimeoutCase& timeout, std::ostream* out) { *out << "--timeout=" << timeout.Timeout; }

class TimeoutSteps : public RunLoopTest, public ::testing::WithParamInterface<TimeoutCase> {};

// A scan that finds nothing (the socket's answers come from another port):
// every step pauses 500 ms, and the run ends, without a pause, at the first
// step at which more whole seconds than the time-out have passed since the
// worker started (strictly more, the fraction of a second dropped).
TEST_P(TimeoutSteps, EndTheRunAtTheFirstStepPastTheTimeout) {
  Simulator socket(*Lab, 0, {"--reply-port", "10001"});
  ControllerRun run({"-q", "-s", "--timeout=" + GetParam().Timeout});
  run.Start();
  while (const auto pause = run.AwaitStepPause()) {
    ASSERT_EQ(pause->Length, 500ms) << "the step at " << pause->At.count() << " ms";
    run.Clock().Advance(pause->Length);
  }
  ASSERT_TRUE(run.Ended()) << "the main loop is stuck";
  EXPECT_EQ(run.Error(), "");
  EXPECT_EQ(run.Clock().Elapsed(), GetParam().End);
  EXPECT_FALSE(socket.WaitForReceived("qa", 1, 30s).empty()) << "no scan ran";
}

INSTANTIATE_TEST_SUITE_P(Table, TimeoutSteps,
                         ::testing::Values(TimeoutCase{"Zero", "0", 1000ms}, TimeoutCase{"One", "1", 2000ms},
                                           TimeoutCase{"Three", "3", 4000ms}, TimeoutCase{"Negative", "-1", 0ms},
                                           // Not a number: the default of 15 s.
                                           TimeoutCase{"Unreadable", "abc", 16000ms}),
                         [](const ::testing::TestParamInfo<TimeoutCase>& info) { return info.param.Name; });

// A socket that never confirms a switch. Once it has answered the discovery,
// the thread that handled the answer pauses a second, then sends the first
// control; from then on every step of the main loop, 500 ms apart, sends it
// again, until the time-out ends the run.
TEST_F(RunLoopTest, ControlComesASecondAfterTheDiscoveryAndAgainAtEveryStep) {
  Simulator socket(*Lab, 0, {"--no-dc"});
  ControllerRun run({"-q", "-f", kSocketMac, "-t", "3"});
  run.Start();
  ASSERT_TRUE(run.AwaitStepPause()) << "no first step";
  const auto control_pause = run.Clock().AwaitWaiting([&](const ManualClock::Ask& ask) {
    return ask.What == ManualClock::Kind::kPause && ask.Thread != run.LoopThread();
  });
  ASSERT_TRUE(control_pause.has_value()) << "the discovery's answer led to no pause";
  EXPECT_EQ(control_pause->Length, 1000ms);
  EXPECT_EQ(socket.WaitForReceived("cl", 1, 30s).size(), 1u) << "the subscription goes out before the pause";

  // From here on the loop's steps come 100 ms late, so that none of them
  // ends together with the control pause.
  run.Clock().Advance(600ms);
  auto step = run.AwaitStepPause();
  ASSERT_TRUE(step.has_value());
  run.Clock().Advance(control_pause->At + control_pause->Length - run.Clock().Elapsed());
  std::size_t controls = 1;
  ASSERT_EQ(socket.WaitForReceived("dc", controls, 30s).size(), controls) << "the first control, after the pause";
  while (step) {
    ASSERT_EQ(step->Length, 500ms) << "the step at " << step->At.count() << " ms";
    run.Clock().Advance(step->At + step->Length - run.Clock().Elapsed());
    step = run.AwaitStepPause();
    if (!step) break;  // the time-out ended the run at this step
    ++controls;
    ASSERT_EQ(socket.WaitForReceived("dc", controls, 30s).size(), controls)
        << "one control at the step at " << step->At.count() << " ms";
  }
  ASSERT_TRUE(run.Ended()) << "the main loop is stuck";
  EXPECT_EQ(run.Error(), "");
  // Steps at 1.1 s, 1.6 s ... 3.6 s re-send; the one at 4.1 s times out.
  EXPECT_EQ(run.Clock().Elapsed(), 4100ms);
  EXPECT_EQ(controls, 7u);
}

}  // namespace
}  // namespace tavro::test
