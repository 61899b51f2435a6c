/*
 * Checks the queue's order, its depth limit, the waking of a blocked Take and the effect of Close.
 * Commands are told apart by their request path. Takes that may block run on a second thread, with
 * a bounded wait on their future.
 */
#include "httpd/command_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "tests/support/recording_exchange.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;

// The path of each command, in the order given.
std::vector<std::string> Paths(const std::vector<CommandQueue::Command>& commands) {
  std::vector<std::string> paths;
  for (const CommandQueue::Command& command : commands) paths.push_back(command->Request.Path);
  return paths;
}

TEST(CommandQueue, TakesTheOldestFirstAndHoldsAtMostItsDepth) {
  test::ResponseRecord record;
  CommandQueue queue(3);
  for (const char* path : {"/1", "/2", "/3"}) EXPECT_TRUE(queue.Push(record.Exchange(path))) << path;
  EXPECT_FALSE(queue.Push(record.Exchange("/refused")));
  // The refused push must leave the count at the depth, 3; the takes below also show that
  // "/refused" never got in.
  EXPECT_EQ(queue.Waiting(), 3u);
  EXPECT_EQ(queue.Take()->Request.Path, "/1");
  // A place is free again, behind the others.
  EXPECT_TRUE(queue.Push(record.Exchange("/4")));
  EXPECT_EQ(queue.Take()->Request.Path, "/2");
  EXPECT_EQ(queue.Take()->Request.Path, "/3");
  EXPECT_EQ(queue.Take()->Request.Path, "/4");
  EXPECT_EQ(queue.Waiting(), 0u);
}

TEST(CommandQueue, TakeWaitsForTheNextPush) {
  test::ResponseRecord record;
  CommandQueue queue(16);
  // std::launch::async is needed: a deferred task would not start until get(), and wait_for would
  // never report ready. The push may come before or after Take begins, and must be delivered
  // either way.
  auto taken = std::async(std::launch::async, [&] { return queue.Take(); });
  ASSERT_TRUE(queue.Push(record.Exchange("/late")));
  ASSERT_EQ(taken.wait_for(30s), std::future_status::ready) << "the push woke no waiting take";
  const CommandQueue::Command command = taken.get();
  ASSERT_TRUE(command);
  EXPECT_EQ(command->Request.Path, "/late");
}

TEST(CommandQueue, CloseEndsTakesAndGivesBackWhatWaits) {
  test::ResponseRecord record;
  CommandQueue queue(16);
  ASSERT_TRUE(queue.Push(record.Exchange("/a")));
  ASSERT_TRUE(queue.Push(record.Exchange("/b")));
  EXPECT_EQ(Paths(queue.Close()), (std::vector<std::string>{"/a", "/b"}));
  // A closed queue gives an empty command at once instead of waiting.
  EXPECT_FALSE(queue.Take());
  EXPECT_FALSE(queue.Push(record.Exchange("/after")));

  // Declared before `taken`, whose destructor waits for the thread, so the queue outlives the
  // Take.
  CommandQueue empty(16);
  auto taken = std::async(std::launch::async, [&] { return empty.Take(); });
  EXPECT_TRUE(empty.Close().empty());
  ASSERT_EQ(taken.wait_for(30s), std::future_status::ready) << "the close woke no waiting take";
  EXPECT_FALSE(taken.get());
}

}  // namespace
}  // namespace tavro
