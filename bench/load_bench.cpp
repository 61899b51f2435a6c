// How the HTTP mode copes with many clients, as figures with goals: how many
// of 2000 connections it holds at once (and with how many threads while
// their requests have not come), its resident memory before, at the
// peak and after them, how many threads it keeps afterwards, and how soon
// other clients are answered while 500 silent ones are held. The tests only
// check that every request is answered and that threads end; these are the
// capacity and speed goals. Every figure runs in a private lab of its own.
#include <algorithm>

#include "bench/figure.h"
#include "tests/e2e/connection_swarm.h"
#include "tests/e2e/idle_server.h"
#include "tests/e2e/lab_http_client.h"
#include "tests/e2e/scenario.h"
#include "tests/e2e/server_watch.h"

namespace tavro::test {
namespace {

using bench::Ms;
using bench::ReportFigure;

constexpr int kHttpPort = 8080;
constexpr auto kReadDeadline = seconds(10);
// The soft limit of open files that login sessions hand out; the program
// raises its own.
constexpr std::uint64_t kCommonSoftLimit = 1024;
const std::string kHelpRequest = "GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n";

class HttpLoadFigures : public IdleServerScenario {
 protected:
  void StartIdleServer() {
    BuildLab(1);
    IdleServerScenario::StartIdleServer(kHttpPort, kCommonSoftLimit);
  }

  // The threads left once the count has settled, beyond the idle ones.
  void ReportThreadsKept() {
    const std::optional<std::int64_t> threads = SettledThreadCount(Server->Pid(), seconds(2), seconds(60));
    ASSERT_TRUE(threads.has_value());
    const std::int64_t kept = *threads - IdleThreads;
    ReportFigure("HTTP: threads kept after the clients, beyond idle", std::to_string(kept),
                 "one kept ready", "<= 2", kept <= 2);
  }
};

TEST_F(HttpLoadFigures, TwoThousandConnectionsAtOnce) {
  constexpr int kConnections = 2000;
  constexpr std::int64_t kNearIdleKiB = 8 * 1024;
  StartIdleServer();
  const std::optional<std::int64_t> idle_kib = StatusField(Server->Pid(), "VmRSS");
  ASSERT_TRUE(idle_kib.has_value());
  const int pid = Server->Pid();
  const std::optional<std::int64_t> idle_descriptors = OpenDescriptors(pid);
  ASSERT_TRUE(idle_descriptors.has_value());
  ConnectionSwarm swarm(Lab(), kHttpPort, kConnections);
  const auto opened = std::chrono::steady_clock::now();
  const std::optional<std::int64_t> holding = WaitUntilAtLeast([pid] { return OpenDescriptors(pid); },
                                                               *idle_descriptors + kConnections,
                                                               kReadDeadline - seconds(2));
  const auto held_after =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - opened).count();
  ASSERT_TRUE(holding.has_value());
  const std::int64_t held = *holding - *idle_descriptors;
  const std::optional<std::int64_t> threads = StatusField(pid, "Threads");
  ReportFigure("HTTP: of 2000 connections, held at once", std::to_string(held) + " after " + Ms(held_after) +
               ", " + std::to_string(threads.value_or(-1) - IdleThreads) + " threads beyond idle", "-",
               "2000 within 8000 ms", held >= kConnections);

  swarm.SendAll(kHelpRequest);
  const std::vector<RawReply> ends = swarm.ReadUntilClosed(seconds(90));
  const auto answered = std::count_if(ends.begin(), ends.end(), [](const RawReply& end) {
    return end.Closed && ParseReply(end.Bytes).StatusLine == "HTTP/1.1 200 OK";
  });
  ReportFigure("HTTP: of 2000 help page requests at once, answered", std::to_string(answered), "-", "2000",
               answered == kConnections);

  const std::optional<std::int64_t> peak_kib = StatusField(Server->Pid(), "VmHWM");
  const std::optional<std::int64_t> after_kib =
      WaitUntilAtMost([pid] { return StatusField(pid, "VmRSS"); }, *idle_kib + kNearIdleKiB, seconds(10));
  ASSERT_TRUE(after_kib.has_value());
  ReportFigure("HTTP: resident memory within 10 s after 2000 connections",
               std::to_string(*after_kib / 1024) + " MiB (peak " + std::to_string(peak_kib.value_or(-1) / 1024) +
                   " MiB)",
               "idle " + std::to_string(*idle_kib / 1024) + " MiB", "<= idle + 8 MiB",
               *after_kib <= *idle_kib + kNearIdleKiB);
  ReportThreadsKept();
}

TEST_F(HttpLoadFigures, OtherClientsWhileSilentOnesAreHeld) {
  constexpr int kSilent = 500;
  StartIdleServer();
  ConnectionSwarm silent(Lab(), kHttpPort, kSilent);
  std::vector<RawReply> silent_ends;
  std::jthread silent_reader([&] { silent_ends = silent.ReadUntilClosed(kReadDeadline + seconds(20)); });
  milliseconds slowest{0};
  for (int i = 0; i < 3; ++i) {
    const auto sent = std::chrono::steady_clock::now();
    const RawReply other = SendRaw(Lab(), kHttpPort, kHelpRequest, kReadDeadline);
    ASSERT_TRUE(other.Closed);
    slowest = std::max(slowest, std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - sent));
  }
  ReportFigure("HTTP: slowest of 3 requests while 500 silent connections are held", Ms(slowest.count()), "-",
               "<= 2000 ms", slowest <= seconds(2));
  silent_reader.join();
  ReportThreadsKept();
}

}  // namespace
}  // namespace tavro::test
