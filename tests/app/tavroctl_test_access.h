// Reaches into the controller for tests: a pause in the HTTP mode's start at
// the moment its server accepts requests, and a look at its worker lock.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "app/tavroctl.h"

namespace tavro {

class TavroCtlTestAccess {
 public:
  // Runs `hook` on the main thread once the HTTP mode's server accepts
  // requests, before the start-up scan is the current worker. Call before
  // the first step.
  static void OnServerStarted(TTavroCtl& controller, std::function<void()> hook) {
    controller.ServerStarted = std::move(hook);
  }

  // True when no thread holds the worker lock, so that a command could
  // replace or start the current worker right now. Call it from a thread
  // that does not hold the lock itself.
  static bool WorkerLockFree(TTavroCtl& controller) {
    std::unique_lock<std::mutex> lock(controller.WorkerLock, std::try_to_lock);
    return lock.owns_lock();
  }
};

}  // namespace tavro
