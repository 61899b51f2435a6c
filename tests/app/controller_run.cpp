/*
 * Runs a controller's main loop on a detached thread and lets the test follow it through a shared
 * block that is never freed. Start launches the loop, which records its end and any error text
 * under a lock that the test's queries take too. AwaitStepPause watches the manual clock for the
 * loop's next pause and gives up once the loop has ended.
 */
#include "tests/app/controller_run.h"

#include <exception>
#include <mutex>

namespace tavro::test {
namespace {

// Keeps every run's shared part reachable until the process ends, as the
// program keeps its application object: threads may still use it.
template <typename Part>
Part* KeptForever(Part* part) {
  static std::mutex kept_lock;  // guards kept
  // The list is never deleted either, so its entries stay reachable even while static objects are
  // destroyed at exit.
  static auto* const kept = new std::vector<void*>();
  std::lock_guard<std::mutex> lock(kept_lock);
  kept->push_back(part);
  return part;
}

}  // namespace

struct ControllerRun::Shared {
  explicit Shared(const std::vector<std::string>& arguments)
      : Controller(new TTavroCtl(CommandLineParameters(arguments), Clock)) {}

  // Must stay declared before Controller: members are initialised in this order, and the
  // controller's constructor is given the clock.
  ManualClock Clock;
  TTavroCtl* const Controller;  // never freed
  std::thread::id LoopThread;   // set before the loop starts
  mutable std::mutex EndLock;   // guards the two fields below
  bool Ended = false;
  std::string Error;
};

ControllerRun::ControllerRun(const std::vector<std::string>& arguments)
    : Run(KeptForever(new Shared(arguments))) {}

TTavroCtl& ControllerRun::Controller() { return *Run->Controller; }

ManualClock& ControllerRun::Clock() { return Run->Clock; }

void ControllerRun::Start() {
  // The thread captures this pointer and not the ControllerRun, so it may outlast that object.
  Shared* const run = Run;
  std::thread loop([run] {
    std::string error;
    try {
      run->Controller->Run();
    } catch (const std::exception& escaped) {
      error = escaped.what();
    }
    // Both fields change under one lock, so a test that sees Ended true also reads the final
    // Error.
    std::lock_guard<std::mutex> lock(run->EndLock);
    run->Ended = true;
    run->Error = error;
  });
  Run->LoopThread = loop.get_id();
  loop.detach();
}

std::thread::id ControllerRun::LoopThread() const { return Run->LoopThread; }

bool ControllerRun::Ended() const {
  std::lock_guard<std::mutex> lock(Run->EndLock);
  return Run->Ended;
}

std::string ControllerRun::Error() const {
  std::lock_guard<std::mutex> lock(Run->EndLock);
  return Run->Error;
}

std::optional<ManualClock::Ask> ControllerRun::AwaitStepPause() {
  const std::thread::id loop = LoopThread();
  const auto pause = Clock().AwaitWaiting(
      [&](const ManualClock::Ask& ask) {
        // After a pause numbered 7 was returned, only 8 or higher matches, so one pause is never
        // reported twice.
        return ask.Thread == loop && ask.What == ManualClock::Kind::kPause && ask.Number > LastStepPause;
      },
      [this] { return Ended(); });
  if (pause) LastStepPause = pause->Number;
  return pause;
}

}  // namespace tavro::test
