// An auto-reset event: Set wakes one waiter (or the next one to wait), and a
// successful wait clears the event again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavro {

class AutoResetEvent {
 public:
  AutoResetEvent() = default;
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  void Set() {
    {
      std::lock_guard<std::mutex> lock(SignalLock);
      Signalled = true;
    }
    Changed.notify_one();
  }

  // True when the event was set within `timeout` (and is now clear again),
  // false on time-out.
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(SignalLock);
    if (!Changed.wait_for(lock, timeout, [this] { return Signalled; })) return false;
    Signalled = false;
    return true;
  }

 private:
  std::mutex SignalLock;  // guards Signalled
  std::condition_variable Changed;
  bool Signalled = false;
};

}  // namespace tavro
