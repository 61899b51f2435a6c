/*
 * Checks that a set is remembered until one wait takes it, and that a wait without one times out.
 */
#include "util/auto_reset_event.h"

#include <gtest/gtest.h>

#include <thread>

namespace tavro {
namespace {

using std::chrono::milliseconds;

TEST(AutoResetEvent, StartsClearAndTimesOut) {
  AutoResetEvent event;
  EXPECT_FALSE(event.WaitFor(milliseconds(10)));
}

TEST(AutoResetEvent, ASetIsConsumedByOneWait) {
  AutoResetEvent event;
  event.Set();
  event.Set();  // setting twice still wakes only once
  EXPECT_TRUE(event.WaitFor(milliseconds(0)));
  EXPECT_FALSE(event.WaitFor(milliseconds(10)));
}

TEST(AutoResetEvent, WakesAWaiterOnAnotherThread) {
  AutoResetEvent event;
  std::thread setter([&] { event.Set(); });
  // Passes whichever thread comes first, since an early set is kept; 5000 ms is only the upper
  // limit.
  EXPECT_TRUE(event.WaitFor(milliseconds(5000)));
  setter.join();
}

}  // namespace
}  // namespace tavro
