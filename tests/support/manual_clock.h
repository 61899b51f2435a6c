// A clock that moves only when the test moves it, and that tells what was
// asked of it. The code under test pauses and waits on it from its own
// threads; each Pause and WaitFor is recorded (thread, kind, length, and the
// clock's time when it was asked) and returns once the test has moved the
// time to its end, a WaitFor also as soon as its event is set. So a test
// reads the durations the code asked for, exactly, and decides when each
// one is over, whatever the load of the machine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "util/clock.h"

namespace tavro::test {

class ManualClock final : public Clock {
 public:
  using Duration = std::chrono::milliseconds;

  enum class Kind { kPause, kWait };  // Pause, or WaitFor on an event

  struct Ask {
    std::uint64_t Number = 0;  // 1 for the first thing asked, then counting up
    std::thread::id Thread;
    Kind What = Kind::kPause;
    Duration Length{0};
    Duration At{0};  // the clock's time (Elapsed) when it was asked
  };

  // A test gives up on a thread of the code under test after this long: the
  // code is stuck, not slow.
  static constexpr Duration kPatience = std::chrono::seconds(60);

  ManualClock() = default;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  // The Clock, for the code under test. Now starts at an arbitrary point and
  // moves only through Advance.
  TimePoint Now() override;
  void Pause(Duration duration) override;
  bool WaitFor(AutoResetEvent& event, Duration timeout) override;

  // How far the test has moved the clock.
  Duration Elapsed() const;
  // Moves the clock forward by `step`; every Pause and WaitFor whose end has
  // come returns.
  void Advance(Duration step);

  // Everything asked so far, in order.
  std::vector<Ask> Asked() const;
  // Waits until a thread is pausing or waiting on the clock in a way that
  // `match` accepts, and returns what it asked; nothing once `give_up` holds
  // or after kPatience. `give_up` is looked at whenever the clock is asked or
  // released, and at least every few milliseconds.
  std::optional<Ask> AwaitWaiting(const std::function<bool(const Ask&)>& match,
                                  const std::function<bool()>& give_up = {});
  // Waits until something that `match` accepts has been asked, whether it
  // is still waiting or not; nothing after kPatience.
  std::optional<Ask> AwaitAsked(const std::function<bool(const Ask&)>& match);

  // Runs `hook` on every thread that asks Now, before the time is read, so
  // that a test can hold a thread at that moment. Set it before the code
  // under test runs; it must not ask this clock for anything but Elapsed.
  void OnNow(std::function<void()> hook) { NowHook = std::move(hook); }

  // From now on a WaitFor that its event wakes does not return until
  // ReleaseWakeUps: a thread slow to wake up, on purpose.
  void HoldWakeUps();
  // Waits until a WaitFor has been woken by its event and is held; what it
  // asked, or nothing after kPatience.
  std::optional<Ask> AwaitHeldWakeUp();
  // Lets every held WaitFor return, and holds no more.
  void ReleaseWakeUps();

 private:
  // Records an ask and counts it as waiting.
  Ask Begin(Kind what, Duration length);
  void Finish(const Ask& ask);                                // ClockLock held
  bool Due(const Ask& ask) const { return Time >= ask.At + ask.Length; }  // ClockLock held
  void HoldWakeUp(std::unique_lock<std::mutex>& lock, const Ask& ask);  // ClockLock held

  const TimePoint Origin = std::chrono::steady_clock::now();
  std::function<void()> NowHook;  // set before the code under test runs, read-only afterwards

  mutable std::mutex ClockLock;  // guards every field below
  std::condition_variable Changed;  // time moved, something was asked, or a wait ended
  Duration Time{0};
  std::vector<Ask> History;
  std::vector<Ask> Waiting;  // asks whose Pause or WaitFor has not returned
  bool Holding = false;
  std::vector<Ask> Held;  // WaitFor asks woken by their event and held
};

// "Pause" or "WaitFor", in a failed check.
void PrintTo(ManualClock::Kind kind, std::ostream* out);

}  // namespace tavro::test
