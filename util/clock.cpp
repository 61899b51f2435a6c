#include "util/clock.h"

#include <thread>

namespace tavro {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void Pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  bool WaitFor(AutoResetEvent& event, std::chrono::milliseconds timeout) override { return event.WaitFor(timeout); }
};

}  // namespace

Clock& SystemClock() {
  // Never destroyed: detached threads may still wait on it while the process ends.
  static SteadyClock* const clock = new SteadyClock();
  return *clock;
}

}  // namespace tavro
