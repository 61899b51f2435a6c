#include "app/socket_collection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tavro {
namespace {

using namespace std::chrono_literals;

using Macs = std::vector<std::string>;

Macs MacsOf(const SocketCollection::Sockets& sockets) {
  Macs macs;
  for (const ScannedSocket& socket : sockets) macs.push_back(socket.MacAddress);
  return macs;
}

const Clock::TimePoint kStart{};

// Each MAC once, in the order of its first answer; each new one reported
// with the list so far, and a repeated one not at all.
TEST(SocketCollection, TakesEachSocketOnceInTheOrderOfFirstAnswers) {
  SocketCollection collection;
  collection.Open(kStart + 2s);
  std::vector<Macs> reports;
  const auto report = [&](const SocketCollection::Sockets& sockets) { reports.push_back(MacsOf(sockets)); };
  collection.Add({"10.0.0.11", "B", 1}, report);
  collection.Add({"10.0.0.10", "A", 0}, report);
  collection.Add({"10.0.0.11", "B", 0}, report);  // answers the second round too
  collection.Add({"10.0.0.12", "C", 1}, report);
  EXPECT_EQ(reports, (std::vector<Macs>{{"B"}, {"B", "A"}, {"B", "A", "C"}}));
  Macs closed;
  EXPECT_TRUE(collection.Close([&](const SocketCollection::Sockets& sockets) { closed = MacsOf(sockets); }));
  EXPECT_EQ(closed, (Macs{"B", "A", "C"}));
}

// Closing ends the collection once: answers after it are not taken, and a
// second close reports nothing; opening again starts an empty list.
TEST(SocketCollection, TakesNothingAfterItsCloseAndStartsAfreshWhenOpened) {
  SocketCollection collection;
  int reports = 0;
  const auto count = [&](const SocketCollection::Sockets&) { ++reports; };
  collection.Add({"10.0.0.10", "A", 0}, count);  // never opened
  EXPECT_FALSE(collection.Close(count));
  collection.Open(kStart + 2s);
  collection.Add({"10.0.0.10", "A", 0}, count);
  EXPECT_TRUE(collection.Close());
  collection.Add({"10.0.0.11", "B", 0}, count);
  EXPECT_FALSE(collection.Close(count));
  EXPECT_EQ(reports, 1);

  collection.Open(kStart + 4s);
  Macs closed{"something"};
  collection.Add({"10.0.0.11", "B", 0}, {});
  EXPECT_TRUE(collection.Close([&](const SocketCollection::Sockets& sockets) { closed = MacsOf(sockets); }));
  EXPECT_EQ(closed, (Macs{"B"}));
}

TEST(SocketCollection, ClosesWhenDueOnlyOnceItsTimeHasCome) {
  SocketCollection collection;
  EXPECT_FALSE(collection.CloseIfDue(kStart + 10s));  // not open
  collection.Open(kStart + 2s);
  EXPECT_FALSE(collection.CloseIfDue(kStart + 1999ms));
  bool reported = false;
  EXPECT_TRUE(collection.CloseIfDue(kStart + 2s, [&](const SocketCollection::Sockets& sockets) {
    reported = sockets.empty();
  }));
  EXPECT_TRUE(reported);
  EXPECT_FALSE(collection.CloseIfDue(kStart + 3s));
}

}  // namespace
}  // namespace tavro
