// Stands in for the controller behind THTTPServer: records every OnCommand
// call and reacts to commands the way a test asks, at once or later from a
// thread of its own, as a device worker would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "httpd/http_server.h"

namespace tavro::test {

using Call = std::pair<std::string, std::string>;  // MAC text, command word

// The calls that carry no MAC: a connection's end, a scan.
inline const Call kClose{"", "close"};
inline const Call kScan{"", "scan"};

class ControllerStandIn {
 public:
  using Reaction = std::function<void(const std::string& mac_address, const std::string& command)>;

  ~ControllerStandIn() { JoinLater(); }

  // Attaches the recorder to `server`; `react` runs for every command but "close".
  void Attach(THTTPServer& server, Reaction react = {}) {
    React = std::move(react);
    server.OnCommand = [this](const std::string& mac_address, const std::string& command) {
      {
        std::lock_guard<std::mutex> lock(CallLock);
        Recorded.emplace_back(mac_address, command);
      }
      CallMade.notify_all();
      if (command != "close" && React) React(mac_address, command);
    };
  }

  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(CallLock);
    return Recorded;
  }

  // Waits until `count` calls have been recorded; false after 10 s.
  bool AwaitCalls(std::size_t count) {
    std::unique_lock<std::mutex> lock(CallLock);
    return CallMade.wait_for(lock, std::chrono::seconds(10), [&] { return Recorded.size() >= count; });
  }

  // Runs `action` on a thread of its own after `delay`.
  void Later(std::chrono::milliseconds delay, std::function<void()> action) {
    std::lock_guard<std::mutex> lock(CallLock);
    Threads.emplace_back([delay, action = std::move(action)] {
      std::this_thread::sleep_for(delay);
      action();
    });
  }

  // Waits for everything started by Later.
  void JoinLater() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(CallLock);
      threads.swap(Threads);
    }
    for (std::thread& thread : threads) thread.join();
  }

 private:
  Reaction React;  // set before requests come, read-only afterwards
  mutable std::mutex CallLock;  // guards Recorded and Threads
  std::condition_variable CallMade;
  std::vector<Call> Recorded;
  std::vector<std::thread> Threads;
};

}  // namespace tavro::test
