#include "httpd/command_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;

using test::EventuallyHolds;

// While one command runs, four more ask in turn: they run one at a time, in
// the order they asked.
TEST(CommandQueue, CommandsRunOneAtATimeInTheOrderTheyAsked) {
  CommandQueue queue;
  std::promise<void> holding;
  std::promise<void> release;
  std::thread first([&] {
    const CommandQueue::Turn turn = queue.WaitForTurn();
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();

  std::mutex record_lock;  // guards order and running
  std::vector<int> order;
  int running = 0;
  bool overlapped = false;
  std::vector<std::thread> later;
  for (int i = 1; i <= 4; ++i) {
    later.emplace_back([&, i] {
      const CommandQueue::Turn turn = queue.WaitForTurn();
      {
        std::lock_guard<std::mutex> lock(record_lock);
        overlapped = overlapped || running > 0;
        ++running;
        order.push_back(i);
      }
      std::this_thread::yield();
      std::lock_guard<std::mutex> lock(record_lock);
      --running;
    });
    EXPECT_TRUE(EventuallyHolds([&] { return queue.Waiting() == static_cast<std::size_t>(i); })) << i;
  }
  release.set_value();
  first.join();
  for (std::thread& thread : later) thread.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(queue.Waiting(), 0u);
}

}  // namespace
}  // namespace tavro
