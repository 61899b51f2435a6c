// Many clients at once against the real program's HTTP mode, inside a
// private lab: every request is answered, clients that send nothing hold up
// nobody and are closed after the read deadline, and the connection threads
// end once their connections have. How fast, how many at once and how much
// memory are measured by bench/load_bench.
#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>

#include "httpd/help_page.h"
#include "tests/e2e/connection_swarm.h"
#include "tests/e2e/idle_server.h"
#include "tests/e2e/lab_http_client.h"
#include "tests/e2e/scenario.h"
#include "tests/e2e/server_watch.h"

namespace tavro::test {
namespace {

constexpr int kHttpPort = 8080;
const std::string kTitle = "TavroCtl v1.0.0.0";
const std::string kHelpRequest = "GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n";

// The soft limit of open files that login sessions and most service
// managers hand out, well under what 2000 connections need.
constexpr std::uint64_t kCommonSoftLimit = 1024;

// What the listener allows a request from accept to its last byte.
constexpr auto kReadDeadline = seconds(10);

class HttpLoad : public IdleServerScenario {
 protected:
  void StartIdleServer() { IdleServerScenario::StartIdleServer(kHttpPort, kCommonSoftLimit); }

  // Connection threads end once their connections have: a listener may keep
  // a few ready for the next connection, never one per connection served.
  // (How many it keeps is measured by bench/load_bench.)
  void ExpectThreadsBackToIdle() {
    constexpr std::int64_t kFewThreads = 8;
    const std::optional<std::int64_t> threads = SettledThreadCount(Server->Pid(), seconds(2), seconds(60));
    ASSERT_TRUE(threads.has_value()) << "the thread count did not settle";
    EXPECT_LE(*threads, IdleThreads + kFewThreads) << "connection threads were left behind";
  }

  // Opens `count` connections; a failure to connect adds a failure that
  // tells how the server is doing, and gives nullptr.
  std::unique_ptr<ConnectionSwarm> OpenSwarm(int count) {
    try {
      return std::make_unique<ConnectionSwarm>(Lab(), kHttpPort, count);
    } catch (const std::runtime_error& error) {
      ADD_FAILURE() << error.what();
      ExpectAliveAndClean(*Server);
      return nullptr;
    }
  }

  // Sends the help request on every connection of `swarm` and expects every
  // one answered with the help page and closed.
  void ExpectEveryoneGetsTheHelpPage(ConnectionSwarm& swarm) {
    swarm.SendAll(kHelpRequest);
    const std::vector<RawReply> ends = swarm.ReadUntilClosed(seconds(90));
    const std::string help_page = HelpPage(kTitle, kHttpPort, "MacAddress");
    ExpectEach(ends, "connection", [&](const RawReply& end) {
      const HttpReply reply = ParseReply(end.Bytes);
      return end.Closed && reply.StatusLine == "HTTP/1.1 200 OK" && reply.Body == help_page;
    });
  }

  // One failure for the first connection that `good` rejects, if any.
  template <typename Good>
  static void ExpectEach(const std::vector<RawReply>& ends, const std::string& what, Good good) {
    for (std::size_t i = 0; i < ends.size(); ++i) {
      if (good(ends[i])) continue;
      const RawReply& end = ends[i];
      ADD_FAILURE() << what << " " << i << " of " << ends.size() << ": "
                    << (end.Closed ? "closed after " + std::to_string(end.After.count()) + " ms" : "left open")
                    << ", received \"" << end.Bytes.substr(0, 200) << "\"";
      return;
    }
  }

};

// The soft limit of descriptors is raised to the hard one, and the table of
// descriptors is made large enough at start for as many connections as the
// service allows (16384), or the limit: a table that grew during a burst of
// connections would hold up the listener at each step.
TEST_F(HttpLoad, ServerTakesTheHardOpenFileLimitAndMakesRoomForItsConnectionsAtStart) {
  BuildLab(1);
  StartIdleServer();
  const OpenFileLimits limits = ReadOpenFileLimits(Server->Pid());
  ASSERT_FALSE(limits.Hard.empty());
  EXPECT_EQ(limits.Soft, limits.Hard) << "started with a soft limit of " << kCommonSoftLimit;
  constexpr std::int64_t kServiceDescriptors = 16384;
  const std::int64_t room =
      limits.Soft == "unlimited" ? kServiceDescriptors : std::min<std::int64_t>(kServiceDescriptors, std::stoll(limits.Soft));
  EXPECT_GE(StatusField(Server->Pid(), "FDSize").value_or(0), room) << "the size of the descriptor table";
}

// Each connection on a thread of its own; the memory and how many are held
// at once are measured by bench/load_bench.
TEST_F(HttpLoad, TwoThousandConcurrentHelpPageRequestsAreAllAnswered) {
  constexpr int kConnections = 2000;
  BuildLab(1);
  StartIdleServer();
  const std::unique_ptr<ConnectionSwarm> swarm = OpenSwarm(kConnections);
  ASSERT_NE(swarm, nullptr);
  ExpectEveryoneGetsTheHelpPage(*swarm);
  ExpectAliveAndClean(*Server);
  ExpectThreadsBackToIdle();
}

// With its descriptors used up by connections in progress, the listener can
// set up no further connection for a while; it must wait and go on, not end
// the process, and serve everyone once descriptors are free again.
TEST_F(HttpLoad, RunningOutOfDescriptorsDelaysClientsButLosesNone) {
#ifdef __SANITIZE_ADDRESS__
  // The undefined-behaviour checks that come with this build probe memory
  // through a pipe; with no descriptor left they report sound objects as
  // broken.
  GTEST_SKIP() << "not meaningful with the undefined-behaviour sanitizer";
#endif
  BuildLab(1);
  StartIdleServer();
  LimitOpenFiles(Server->Pid(), 64);
  {
    // Each silent connection, once the server has taken it, holds one of its descriptors.
    const std::unique_ptr<ConnectionSwarm> holders = OpenSwarm(40);
    ASSERT_NE(holders, nullptr);
    // Once the server has taken what its descriptors allow, its thread count stays.
    EXPECT_TRUE(SettledThreadCount(Server->Pid(), seconds(1), seconds(60)).has_value());
    ExpectAliveAndClean(*Server);
  }
  const std::unique_ptr<ConnectionSwarm> swarm = OpenSwarm(200);
  ASSERT_NE(swarm, nullptr);
  ExpectEveryoneGetsTheHelpPage(*swarm);
  ExpectAliveAndClean(*Server);
  ExpectThreadsBackToIdle();
}

TEST_F(HttpLoad, SilentAndTricklingClientsHoldUpNobodyAndAreClosedAtTheDeadline) {
  constexpr int kSilent = 500;
  constexpr int kTrickling = 20;
  BuildLab(1);
  StartIdleServer();

  const std::unique_ptr<ConnectionSwarm> silent = OpenSwarm(kSilent);
  const std::unique_ptr<ConnectionSwarm> trickling = OpenSwarm(kTrickling);
  ASSERT_TRUE(silent && trickling);
  std::vector<RawReply> silent_ends;
  std::vector<RawReply> trickling_ends;
  const auto reading_start = std::chrono::steady_clock::now();
  std::jthread silent_reader([&] { silent_ends = silent->ReadUntilClosed(kReadDeadline + seconds(20)); });
  // A header sent a byte a second needs far longer than the read deadline.
  std::jthread trickling_reader(
      [&] { trickling_ends = trickling->ReadUntilClosed(kReadDeadline + seconds(20), kHelpRequest, seconds(1)); });

  // Meanwhile other clients are served as usual, while every silent
  // connection is still held. (When the listener waited for a busy thread
  // before every accept, the first took over 5 s; how soon they are answered
  // is measured by bench/load_bench. The sanitizers start the silent
  // connections' threads so slowly that the others come 2 to 7 s late there,
  // so only a plain build checks the order below.)
  milliseconds last_answer{0};
  for (int i = 0; i < 3; ++i) {
    const RawReply other = SendRaw(Lab(), kHttpPort, kHelpRequest, kReadDeadline);
    last_answer = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - reading_start);
    EXPECT_TRUE(other.Closed) << "request " << i << " was not answered";
    EXPECT_EQ(ParseReply(other.Bytes).StatusLine, "HTTP/1.1 200 OK") << "request " << i;
  }
  silent_reader.join();
  trickling_reader.join();

  // Closed without an answer, not before the deadline and not long after it.
  const auto closed_at_deadline = [](const RawReply& end) {
    return end.Closed && end.Bytes.empty() && end.After >= kReadDeadline - seconds(2) &&
           end.After <= kReadDeadline + seconds(15);
  };
  ExpectEach(silent_ends, "silent connection", closed_at_deadline);
  ExpectEach(trickling_ends, "trickling connection", closed_at_deadline);
  if (!BuiltWithSanitizer()) {
    milliseconds first_close = kReadDeadline + seconds(20);
    for (const RawReply& end : silent_ends) first_close = std::min(first_close, end.After);
    EXPECT_LT(last_answer, first_close) << "the other clients were answered only once silent ones had gone";
  }
  RecordProperty("LastOtherAnswerMs", std::to_string(last_answer.count()));
  ExpectAliveAndClean(*Server);
  ExpectThreadsBackToIdle();
}

}  // namespace
}  // namespace tavro::test
