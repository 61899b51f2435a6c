/*
 * Replaces waiting for real time by waiting for Advance. Each Pause or WaitFor enters History and
 * Waiting through Begin, sleeps on Changed until its end has come, and leaves Waiting through
 * Finish, while the test thread watches the same lists through the Await functions. All of it
 * shares ClockLock and the one condition Changed, so whatever alters the state must notify it. The
 * test's own patience is measured in real time.
 */
#include "tests/support/manual_clock.h"

#include <algorithm>

namespace tavro::test {
namespace {

// How often a WaitFor looks at its event, and a test's await at its give_up:
// only how soon they notice, never what happens.
constexpr ManualClock::Duration kLookAgain(2);

}  // namespace

Clock::TimePoint ManualClock::Now() {
  // Runs before ClockLock is taken, so the hook may block or call Elapsed without a deadlock.
  if (NowHook) NowHook();
  std::lock_guard<std::mutex> lock(ClockLock);
  return Origin + Time;
}

// Asked at 100 for 50, it stays through Advance(49) and returns after one more Advance(1). A
// length of 0 returns at once.
void ManualClock::Pause(Duration duration) {
  const Ask ask = Begin(Kind::kPause, duration);
  std::unique_lock<std::mutex> lock(ClockLock);
  Changed.wait(lock, [&] { return Due(ask); });
  Finish(ask);
}

bool ManualClock::WaitFor(AutoResetEvent& event, Duration timeout) {
  const Ask ask = Begin(Kind::kWait, timeout);
  std::unique_lock<std::mutex> lock(ClockLock);
  for (;;) {
    lock.unlock();
    // Looked at before the time, so an event that is set wins when the timeout is over as well.
    // ClockLock is released meanwhile, to keep the clock usable by other threads.
    const bool set = event.WaitFor(Duration(0));
    lock.lock();
    if (set) {
      Finish(ask);
      if (Holding) HoldWakeUp(lock, ask);
      return true;
    }
    if (Due(ask)) {
      Finish(ask);
      return false;
    }
    Changed.wait_for(lock, kLookAgain);
  }
}

ManualClock::Duration ManualClock::Elapsed() const {
  std::lock_guard<std::mutex> lock(ClockLock);
  return Time;
}

void ManualClock::Advance(Duration step) {
  {
    std::lock_guard<std::mutex> lock(ClockLock);
    Time += step;
  }
  Changed.notify_all();
}

std::vector<ManualClock::Ask> ManualClock::Asked() const {
  std::lock_guard<std::mutex> lock(ClockLock);
  return History;
}

// Both `match` and `give_up` run with ClockLock held, so they must not call this clock.
std::optional<ManualClock::Ask> ManualClock::AwaitWaiting(const std::function<bool(const Ask&)>& match,
                                                          const std::function<bool()>& give_up) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::unique_lock<std::mutex> lock(ClockLock);
  for (;;) {
    const auto found = std::find_if(Waiting.begin(), Waiting.end(), match);
    if (found != Waiting.end()) return *found;
    if ((give_up && give_up()) || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    Changed.wait_for(lock, kLookAgain);
  }
}

// Searches History, which is never shortened, so an ask that came and went before this call is
// still found.
std::optional<ManualClock::Ask> ManualClock::AwaitAsked(const std::function<bool(const Ask&)>& match) {
  std::unique_lock<std::mutex> lock(ClockLock);
  std::optional<Ask> asked;
  Changed.wait_for(lock, kPatience, [&] {
    const auto found = std::find_if(History.begin(), History.end(), match);
    if (found != History.end()) asked = *found;
    return asked.has_value();
  });
  return asked;
}

void ManualClock::HoldWakeUps() {
  std::lock_guard<std::mutex> lock(ClockLock);
  Holding = true;
}

std::optional<ManualClock::Ask> ManualClock::AwaitHeldWakeUp() {
  std::unique_lock<std::mutex> lock(ClockLock);
  if (!Changed.wait_for(lock, kPatience, [this] { return !Held.empty(); })) return std::nullopt;
  return Held.front();
}

void ManualClock::ReleaseWakeUps() {
  {
    std::lock_guard<std::mutex> lock(ClockLock);
    Holding = false;
  }
  Changed.notify_all();
}

ManualClock::Ask ManualClock::Begin(Kind what, Duration length) {
  Ask ask;
  {
    std::lock_guard<std::mutex> lock(ClockLock);
    ask = Ask{History.size() + 1, std::this_thread::get_id(), what, length, Time};
    History.push_back(ask);
    Waiting.push_back(ask);
  }
  Changed.notify_all();
  return ask;
}

// The ask leaves Waiting but stays in History. Number tells it from another ask of the same thread
// and length.
void ManualClock::Finish(const Ask& ask) {
  std::erase_if(Waiting, [&](const Ask& waiting) { return waiting.Number == ask.Number; });
  Changed.notify_all();
}

// The ask has already left Waiting, so only AwaitHeldWakeUp finds it here. The wait gives up
// ClockLock, which lets ReleaseWakeUps in.
void ManualClock::HoldWakeUp(std::unique_lock<std::mutex>& lock, const Ask& ask) {
  Held.push_back(ask);
  Changed.notify_all();
  Changed.wait(lock, [this] { return !Holding; });
  std::erase_if(Held, [&](const Ask& held) { return held.Number == ask.Number; });
}

void PrintTo(ManualClock::Kind kind, std::ostream* out) {
  *out << (kind == ManualClock::Kind::kPause ? "Pause" : "WaitFor");
}

}  // namespace tavro::test
