// The clock that the program's timed behaviour runs on: the time now, a
// pause, and a wait for an event with a time-out. Every part whose behaviour
// fixes a duration (the worker's query rhythm, the pause before a control,
// the main loop's step, a command's wait for its result, the time-out)
// asks its Clock for it instead of the system, so that whoever owns a part
// chooses the clock it runs on: the program gives every part the system's.
#pragma once

#include <chrono>

#include "util/auto_reset_event.h"

namespace tavro {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // The current time; it never goes back.
  virtual TimePoint Now() = 0;
  // Returns once `duration` has passed.
  virtual void Pause(std::chrono::milliseconds duration) = 0;
  // Waits until `event` is set or `timeout` has passed: true when the event
  // was set (and is clear again), false on time-out. A time-out of 0 or less
  // only looks whether the event is set.
  virtual bool WaitFor(AutoResetEvent& event, std::chrono::milliseconds timeout) = 0;
};

// The system's steady clock and real waits. Any thread; it lives as long as
// the process.
Clock& SystemClock();

}  // namespace tavro
