// Waiting in a test for what other threads or processes bring about: the
// test looks again and again until it holds, and gives up only after a limit
// that nothing but a fault comes near.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tavro::test {

// Asks `holds` every `interval` until it answers true; false once `limit`
// has passed without that.
inline bool EventuallyHolds(const std::function<bool()>& holds,
                            std::chrono::milliseconds limit = std::chrono::seconds(30),
                            std::chrono::milliseconds interval = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace tavro::test
