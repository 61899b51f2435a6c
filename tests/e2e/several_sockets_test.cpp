// Several sockets on one network, with the real program inside a private
// lab: -s --all lists every socket once, --state=MAC reads one socket, and
// the HTTP mode's /sockets and /state/MAC answer the same as JSON. Three
// simulated sockets: 0 is off, 1 on, 2 reports state 255 (on).
#include <algorithm>
#include <set>

#include "tests/e2e/lab_http_client.h"
#include "tests/e2e/scenario.h"
#include "tests/e2e/server_watch.h"

namespace tavro::test {
namespace {

constexpr int kListHttpPort = 8080;
const std::vector<std::string> kMacs = {"7A-76-19-0B-94-28", "7A-76-19-0B-94-29", "7A-76-19-0B-94-2A"};
const std::vector<std::string> kStates = {"off", "on", "on"};

class SeveralSockets : public Scenario {
 protected:
  void StartThreeSockets() {
    BuildLab(3);
    StartSocket(0, {"--mac", kMacs[0], "--state", "0"});
    StartSocket(1, {"--mac", kMacs[1], "--state", "1"});
    StartSocket(2, {"--mac", kMacs[2], "--fixed-state", "255"});
  }

  std::string Line(int socket) {
    return "Scanned WiFi Socket: " + Lab().SocketAddress(socket) + ", " + kMacs[socket] + ", " + kStates[socket];
  }

  std::string Json(int socket) {
    return "{\"ip\": \"" + Lab().SocketAddress(socket) + "\", \"mac\": \"" + kMacs[socket] + "\", \"state\": \"" +
           kStates[socket] + "\"}";
  }

  // The socket objects of a /sockets answer, in their order; fails the test
  // when the text around them is not the list's.
  std::vector<std::string> ListedSockets(const std::string& body) {
    const std::string head = "{\"result\": true, \"sockets\": [";
    const std::string tail = "]}";
    EXPECT_TRUE(body.starts_with(head) && body.ends_with(tail)) << body;
    if (!body.starts_with(head) || !body.ends_with(tail)) return {};
    std::vector<std::string> objects;
    const std::string inner = body.substr(head.size(), body.size() - head.size() - tail.size());
    for (std::size_t at = 0; at < inner.size();) {
      const std::size_t end = inner.find('}', at);
      if (end == std::string::npos) break;
      objects.push_back(inner.substr(at, end + 1 - at));
      at = end + 1;
      if (inner.compare(at, 2, ", ") == 0) at += 2;
    }
    return objects;
  }

  std::set<std::string> AllJson() { return {Json(0), Json(1), Json(2)}; }

  std::unique_ptr<Process> Server;
};

// Every socket once, whatever the order of their answers; two query rounds,
// then the end, about two seconds after the first query (the upper bound
// only catches a run that waits for the time-out).
TEST_F(SeveralSockets, AllListsEverySocketOnceAfterTwoRounds) {
  StartThreeSockets();
  const RunResult run = RunTavroCtl({"-s", "--all"});
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.ExitCode, 0);
  ASSERT_EQ(run.Output.size(), 4u) << testing::PrintToString(run.Output);
  EXPECT_EQ(run.Output[0], "Scanning...");
  EXPECT_EQ(std::set<std::string>(run.Output.begin() + 1, run.Output.end()),
            (std::set<std::string>{Line(0), Line(1), Line(2)}));
  const std::int64_t ended = UnixMs();
  for (int socket = 0; socket < 3; ++socket) {
    const auto scans = SocketLog(socket, "qa");
    ASSERT_GE(scans.size(), 2u) << "socket " << socket << " was asked once";
    EXPECT_LE(scans.size(), 3u) << "socket " << socket;
    const std::int64_t since_first_query = ended - scans.front().UnixMs;
    EXPECT_GE(since_first_query, 1900) << "socket " << socket;
    EXPECT_LT(since_first_query, 8000) << "socket " << socket;
  }
}

TEST_F(SeveralSockets, QuietAllPrintsOnlyTheSockets) {
  StartThreeSockets();
  const RunResult run = RunTavroCtl({"-q", "--all", "-s"});
  EXPECT_EQ(std::set<std::string>(run.Output.begin(), run.Output.end()),
            (std::set<std::string>{Line(0), Line(1), Line(2)}));
  EXPECT_EQ(run.Output.size(), 3u);
}

TEST_F(SeveralSockets, AllWithoutSocketsGivesNotFound) {
  BuildLab(1);
  const RunResult run = RunTavroCtl({"-s", "--all"});
  EXPECT_EQ(run.Output, (Lines{"Scanning...", "not found!"}));
  const RunResult quiet = RunTavroCtl({"-q", "-s", "--all", "-t", "0"});
  EXPECT_EQ(quiet.Output, (Lines{"not found!"}));
}

// The socket asked for, whichever answers first, in any MAC form; the run
// ends when it has answered, long before the time-out.
TEST_F(SeveralSockets, StateReadsTheSocketAskedFor) {
  StartThreeSockets();
  for (const int socket : {0, 1, 2}) {
    const RunResult run = RunTavroCtl({"--state=" + kMacs[socket], "-t", "30"});
    ASSERT_TRUE(run.Ended);
    EXPECT_EQ(run.Output, (Lines{"Scanning...", Line(socket)}));
    EXPECT_LT(run.Duration, seconds(15)) << "waited for the time-out";
  }
  std::string lower = kMacs[1];
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c == '-' ? ':' : std::tolower(c); });
  EXPECT_EQ(RunTavroCtl({"-q", "--state=" + lower}).Output, (Lines{Line(1)}));
}

TEST_F(SeveralSockets, StateOfAnAbsentSocketGivesNotFound) {
  StartThreeSockets();
  const RunResult run = RunTavroCtl({"--state=01-02-03-04-05-06", "-t", "1"});
  EXPECT_EQ(run.Output, (Lines{"Scanning...", "not found!"}));
  EXPECT_EQ(RunTavroCtl({"-q", "--state=01-02-03-04-05-06", "-t", "0"}).Output, (Lines{"not found!"}));
}

TEST_F(SeveralSockets, StateChecksItsMacAsSwitchesDo) {
  BuildLab(1);
  EXPECT_EQ(RunTavroCtl({"--state=7A-76-19-0B-94-2"}).Output, (Lines{"Invalid MacAddress!"}));
  EXPECT_EQ(RunTavroCtl({"-q", "--state="}).Output, (Lines{"Invalid MacAddress!"}));
  const RunResult run = RunTavroCtl({"--state=GG-76-19-0B-94-28"});
  ASSERT_EQ(run.Output.size(), 2u);
  EXPECT_EQ(run.Output[1], "\"$GG\" is an invalid integer.");
  EXPECT_TRUE(SocketLog(0).empty()) << "a refused command line sent datagrams";
}

// --- HTTP --------------------------------------------------------------------

class SeveralSocketsHttp : public SeveralSockets {
 protected:
  void StartServer(const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = {"-q", "-l", std::to_string(kListHttpPort)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    Server = StartTavroCtl(arguments);
    ASSERT_TRUE(WaitUntilServing(Lab(), kListHttpPort)) << "the server did not start";
  }
};

TEST_F(SeveralSocketsHttp, SocketsListsEverySocketOnce) {
  StartThreeSockets();
  StartServer();
  const auto asked = std::chrono::steady_clock::now();
  const HttpReply reply = Get(Lab(), kListHttpPort, "/sockets");
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(reply.StatusLine, "HTTP/1.1 200 OK");
  const std::vector<std::string> listed = ListedSockets(reply.Body);
  EXPECT_EQ(listed.size(), 3u) << reply.Body;
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), AllJson()) << reply.Body;
  // After the two rounds, not at the time-out of 15 s.
  EXPECT_GE(took, milliseconds(1900));
  EXPECT_LT(took, seconds(12));
}

// A time-out shorter than the two rounds answers with the sockets found by
// then: these answer at once.
TEST_F(SeveralSocketsHttp, SocketsWithAShortTimeoutAnswersTheSocketsFoundSoFar) {
  StartThreeSockets();
  StartServer({"-t", "1"});
  const std::vector<std::string> listed = ListedSockets(Get(Lab(), kListHttpPort, "/sockets").Body);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), AllJson());
}

TEST_F(SeveralSocketsHttp, SocketsWithoutSocketsAnswersAnEmptyList) {
  BuildLab(1);
  StartServer();
  EXPECT_EQ(Get(Lab(), kListHttpPort, "/sockets").Body, "{\"result\": false, \"sockets\": []}");
}

TEST_F(SeveralSocketsHttp, StateAnswersTheScanTextOfTheSocketAskedFor) {
  StartThreeSockets();
  StartServer({"-t", "2"});
  for (const int socket : {2, 0, 1}) {
    EXPECT_EQ(Get(Lab(), kListHttpPort, "/state/" + kMacs[socket]).Body,
              "{\"result\": true, \"ip\": \"" + Lab().SocketAddress(socket) + "\", \"mac\": \"" + kMacs[socket] +
                  "\", \"state\": \"" + kStates[socket] + "\"}");
  }
  EXPECT_EQ(Get(Lab(), kListHttpPort, "/state/01-02-03-04-05-06").Body, "{\"result\": false}");
  EXPECT_EQ(Get(Lab(), kListHttpPort, "/state/7A76190B9428").Body, "Invalid MacAddress!");
  const HttpReply unconvertible = Get(Lab(), kListHttpPort, "/state/GG-76-19-0B-94-28");
  EXPECT_EQ(unconvertible.StatusLine, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(unconvertible.Body, "\"$GG\" is an invalid integer");
}

// The listen option wins over --state as over -s: the HTTP mode starts.
TEST_F(SeveralSocketsHttp, ListenWinsOverStateAndAll) {
  BuildLab(1);
  for (const std::string& mode : {std::string("--state=") + kMacs[0], std::string("--all")}) {
    std::unique_ptr<Process> program = StartTavroCtl({"-l", std::to_string(kListHttpPort), mode});
    EXPECT_EQ(program->ReadLine(seconds(5)), "Listening...") << mode;
    EXPECT_TRUE(WaitUntilServing(Lab(), kListHttpPort)) << mode;
    program.reset();
  }
}

}  // namespace
}  // namespace tavro::test
