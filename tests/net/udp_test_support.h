// What the UDP tests share: a lab to run in, and a collector of received
// datagrams to wait on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "net/udp_listener.h"
#include "tests/support/test_lab.h"

namespace tavro::net {

using Bytes = std::vector<std::uint8_t>;

struct Received {
  Bytes Data;
  std::string Address;
  std::uint16_t Port = 0;
};

// Records what a listener's handler is given; safe across threads.
class Collector {
 public:
  UdpListener::Handler Handler() {
    return [this](std::span<const std::uint8_t> bytes, const std::string& address, std::uint16_t port) {
      std::lock_guard<std::mutex> lock(ReceivedLock);
      Datagrams.push_back({Bytes(bytes.begin(), bytes.end()), address, port});
      Arrived.notify_all();
    };
  }

  // Waits until `count` datagrams have arrived (at most `timeout`) and
  // returns all that did.
  std::vector<Received> WaitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(ReceivedLock);
    Arrived.wait_for(lock, timeout, [&] { return Datagrams.size() >= count; });
    return Datagrams;
  }

 private:
  std::mutex ReceivedLock;  // guards Datagrams
  std::condition_variable Arrived;
  std::vector<Received> Datagrams;
};

// Every UDP test runs in the host namespace of a private lab with one socket
// namespace, so nothing reaches the machine's own network.
class UdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Lab = std::make_unique<test::TestLab>(1);
    Lab->EnterHost();
  }
  void TearDown() override { Lab.reset(); }

  // Runs `body` on a thread inside the socket namespace and waits for it;
  // threads it starts (such as a listener's) stay there.
  template <typename Body>
  void InSocketNamespace(Body body) {
    Lab->RunInNamespace(Lab->SocketNamespace(0), body).join();
  }

  std::unique_ptr<test::TestLab> Lab;
};

inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace tavro::net
