// A flood of connections that send the start of a request and then nothing
// (slow headers), against the real program's HTTP mode in a private lab:
// while every one of them is held, a new client is answered; at the read
// deadline they are all closed unanswered, nothing crashes, and the program
// gives back the descriptors and threads they took.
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
const std::string kSlowHeader = "GET / HTTP/1.1\r\n";

// What the listener allows a request from accept to its last byte.
constexpr auto kReadDeadline = seconds(10);

// Far more connections than a server could give a thread each without
// strain. The sanitizers make every connection much heavier; a fifth of the
// flood is still a thousand.
int FloodSize() { return BuiltWithSanitizer() ? 1000 : 5000; }

// The soft limit of open files that login sessions hand out: the flood
// needs more, which the program takes for itself.
constexpr std::uint64_t kCommonSoftLimit = 1024;

class HttpFlood : public IdleServerScenario {
 protected:
  // The idle server of IdleServerScenario, with the descriptors it holds then.
  void StartIdleServer() {
    IdleServerScenario::StartIdleServer(kHttpPort, kCommonSoftLimit);
    if (HasFatalFailure()) return;
    const std::optional<std::int64_t> descriptors = OpenDescriptors(Server->Pid());
    ASSERT_TRUE(descriptors.has_value());
    IdleDescriptors = *descriptors;
  }

  std::int64_t IdleDescriptors = 0;
};

TEST_F(HttpFlood, NewClientIsAnsweredWhileSlowHeadersAreHeldAndEverythingIsGivenBackAfter) {
  BuildLab(1);
  StartIdleServer();
  const int flood_size = FloodSize();
  std::unique_ptr<ConnectionSwarm> flood;
  try {
    flood = std::make_unique<ConnectionSwarm>(Lab(), kHttpPort, flood_size);
  } catch (const std::runtime_error& error) {
    ExpectAliveAndClean(*Server);
    FAIL() << "the flood could not connect: " << error.what();
  }
  flood->SendAll(kSlowHeader);

  // Each new client gets the help page, whatever the flood holds meanwhile;
  // each connection of the flood still waits for its deadline then.
  const std::string help_page = HelpPage(kTitle, kHttpPort, "MacAddress");
  for (int i = 0; i < 5; ++i) {
    const RawReply other = SendRaw(Lab(), kHttpPort, kHelpRequest, kReadDeadline * 3);
    EXPECT_TRUE(other.Closed) << "client " << i << " was not answered";
    const HttpReply reply = ParseReply(other.Bytes);
    EXPECT_EQ(reply.StatusLine, "HTTP/1.1 200 OK") << "client " << i;
    EXPECT_EQ(reply.Body, help_page) << "client " << i;
  }
  const std::optional<std::int64_t> holding = StatusField(Server->Pid(), "Threads");
  ASSERT_TRUE(holding.has_value()) << "the server has gone";
  RecordProperty("ThreadsWhileHeld", std::to_string(*holding));

  // At the read deadline every flood connection is closed without an answer.
  const std::vector<RawReply> ends = flood->ReadUntilClosed(kReadDeadline * 6);
  for (std::size_t i = 0; i < ends.size(); ++i) {
    if (ends[i].Closed && ends[i].Bytes.empty()) continue;
    ADD_FAILURE() << "flood connection " << i << " of " << ends.size() << ": "
                  << (ends[i].Closed ? "closed" : "left open") << ", received \""
                  << ends[i].Bytes.substr(0, 200) << "\"";
    break;
  }
  flood.reset();
  ExpectAliveAndClean(*Server);

  // Threads and descriptors back to what the idle server had: at most two
  // threads more than right after its start, kept ready for the next client.
  constexpr std::int64_t kReadyThreads = 2;
  const int pid = Server->Pid();
  const std::optional<std::int64_t> threads =
      WaitUntilAtMost([pid] { return StatusField(pid, "Threads"); }, IdleThreads + kReadyThreads, seconds(60));
  ASSERT_TRUE(threads.has_value()) << "the server has gone";
  EXPECT_LE(*threads, IdleThreads + kReadyThreads) << "connection threads were left behind";
  const std::optional<std::int64_t> descriptors =
      WaitUntilAtMost([pid] { return OpenDescriptors(pid); }, IdleDescriptors, seconds(60));
  ASSERT_TRUE(descriptors.has_value()) << "the server has gone";
  EXPECT_LE(*descriptors, IdleDescriptors) << "descriptors were left open";
  // And it still serves.
  EXPECT_EQ(ParseReply(SendRaw(Lab(), kHttpPort, kHelpRequest, kReadDeadline * 3).Bytes).Body, help_page);
  ExpectAliveAndClean(*Server);
}

}  // namespace
}  // namespace tavro::test
