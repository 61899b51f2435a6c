// The controller run inside the test's own process the way the program runs
// it, its main loop on a thread of its own that starts every worker and
// server thread, but on a ManualClock that the test moves. The loop thread
// starts in the network namespace of the thread that calls Start, so a test
// enters its lab's host namespace first.
//
// Like the program, nothing ever frees the controller or its clock: worker
// and server threads may still call into them when the test ends, and the
// HTTP mode never ends.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/tavroctl.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_lab.h"

namespace tavro::test {

// The MAC address of the lab's simulated socket (the simulator's own).
inline constexpr const char* kSocketMac = "7A-76-19-0B-94-28";

class ControllerRun {
 public:
  // A controller for the command line `arguments`.
  explicit ControllerRun(const std::vector<std::string>& arguments);
  ControllerRun(const ControllerRun&) = delete;
  ControllerRun& operator=(const ControllerRun&) = delete;

  // Set hooks on it before Start.
  TTavroCtl& Controller();
  ManualClock& Clock();

  // Starts the main loop's thread: the first step, then one step after another.
  void Start();
  std::thread::id LoopThread() const;

  // True once the loop has returned.
  bool Ended() const;
  // The message of the error that escaped a step and ended the loop; empty
  // when none did.
  std::string Error() const;

  // Waits until the loop pauses after a step it has not paused after before,
  // and returns what that pause asked; nothing once the loop has ended, or
  // when it is stuck (the clock's patience).
  std::optional<ManualClock::Ask> AwaitStepPause();

 private:
  struct Shared;       // what the loop thread shares with the test
  Shared* const Run;   // never freed, see above
  std::uint64_t LastStepPause = 0;
};

// A test of the controller in this process: a lab with `sockets` sockets,
// whose host namespace the test's thread has entered, so that the
// controller's threads start there.
class ControllerLabTest : public ::testing::Test {
 protected:
  explicit ControllerLabTest(int sockets = 1) : Sockets(sockets) {}
  void SetUp() override {
    Lab = std::make_unique<TestLab>(Sockets);
    Lab->EnterHost();
  }
  std::unique_ptr<TestLab> Lab;

 private:
  const int Sockets;
};

}  // namespace tavro::test
