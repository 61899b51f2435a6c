// The HTTP mode of the real program, inside a private lab, against simulated
// sockets, with a raw HTTP client.
#include <fstream>

#include "httpd/help_page.h"
#include "httpd/mac_page.h"
#include "tests/e2e/lab_http_client.h"
#include "tests/e2e/scenario.h"
#include "tests/e2e/server_watch.h"
#include "tests/support/text_pattern.h"

namespace tavro::test {
namespace {

constexpr int kHttpPort = 8080;
const std::string kTitle = "TavroCtl v1.0.0.0";
const std::string kResultTrue = "{\"result\": true}";
const std::string kResultFalse = "{\"result\": false}";
const std::string kTextType = "text/html; charset=ISO-8859-1";

class HttpMode : public Scenario {
 protected:
  // Starts TavroCtl -l 8080 with `options` and waits until it accepts requests.
  Process& StartServer(const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = {"-l", std::to_string(kHttpPort)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    Server = StartTavroCtl(arguments);
    EXPECT_TRUE(WaitUntilServing(Lab(), kHttpPort)) << "the server did not start";
    return *Server;
  }

  // Waits until the start-up scan has reported the socket with `mac`. Answers
  // are not matched to requests, so a late answer to that scan could
  // otherwise reach the worker of the first command.
  void WaitForStartupScan(const std::string& mac = kMac) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (Get(Lab(), kHttpPort, "/mac").Body.find(mac) != std::string::npos) return;
      std::this_thread::sleep_for(milliseconds(100));
    }
    FAIL() << "the start-up scan did not report " << mac;
  }

  // Lines the server has printed within `wait`.
  Lines ConsoleLines(milliseconds wait = milliseconds(300)) { return Server->ReadAllLines(wait); }

  std::string JsonScan(int socket, const std::string& mac, const std::string& state) {
    return "{\"result\": true, \"ip\": \"" + Lab().SocketAddress(socket) + "\", \"mac\": \"" + mac +
           "\", \"state\": \"" + state + "\"}";
  }

  std::unique_ptr<Process> Server;
};

TEST_F(HttpMode, WritesTheStartLinesAndKeepsServing) {
  BuildLab(1);
  StartServer();
  EXPECT_EQ(Server->ReadLine(seconds(2)), "Listening...");
  EXPECT_EQ(Server->ReadLine(seconds(2)), "http://localhost:8080/");
  std::this_thread::sleep_for(seconds(1));
  EXPECT_TRUE(Server->Running());
}

TEST_F(HttpMode, QuietWritesNothingAtAll) {
  BuildLab(1);
  StartSocket(0);
  StartServer({"-q"});
  WaitForStartupScan();
  EXPECT_EQ(Get(Lab(), kHttpPort, "/on/" + std::string(kMac)).Body, kResultTrue);
  EXPECT_TRUE(ConsoleLines(milliseconds(500)).empty());
}

TEST_F(HttpMode, PagesBeforeAnyScanCarryThePlaceholder) {
  BuildLab(1);
  StartServer();
  const HttpReply help = Get(Lab(), kHttpPort, "/");
  EXPECT_EQ(help.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(help.Body, HelpPage(kTitle, kHttpPort, "MacAddress"));
  EXPECT_EQ(help.Header("content-type"), kTextType);
  EXPECT_EQ(help.Header("content-length"), std::to_string(help.Body.size()));
  EXPECT_EQ(help.Header("connection"), "close");
  EXPECT_TRUE(test::MatchesWhole(help.Header("date").value_or(""),
                                 "[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT"))
      << help.Header("date").value_or("none");
  EXPECT_FALSE(help.HasHeader("server"));
  EXPECT_EQ(Get(Lab(), kHttpPort, "/mac").Body, MacPage(kTitle, "MacAddress"));
}

TEST_F(HttpMode, ScanAnswersTheFirstSocketAndFillsBothPages) {
  BuildLab(1);
  StartSocket(0, {"--state", "1"});
  StartServer();
  const HttpReply scan = Get(Lab(), kHttpPort, "/scan");
  EXPECT_EQ(scan.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(scan.Header("content-type"), kTextType);
  EXPECT_EQ(scan.Body, JsonScan(0, kMac, "on"));
  EXPECT_EQ(Get(Lab(), kHttpPort, "/").Body, HelpPage(kTitle, kHttpPort, kMac));
  EXPECT_EQ(Get(Lab(), kHttpPort, "/x/mac").Body, MacPage(kTitle, kMac));
  // The HTTP mode writes no console scan line.
  for (const std::string& line : ConsoleLines()) EXPECT_FALSE(line.starts_with("Scanned")) << line;
}

TEST_F(HttpMode, SwitchesOnAndOffAndOnlyTheFirstAnswerIsPrinted) {
  BuildLab(1);
  StartSocket(0);
  StartServer();
  WaitForStartupScan();
  ASSERT_EQ(ConsoleLines(milliseconds(500)), (Lines{"Listening...", "http://localhost:8080/"}));

  EXPECT_EQ(Get(Lab(), kHttpPort, "/on/" + std::string(kMac)).Body, kResultTrue);
  EXPECT_EQ(ConsoleLines(), (Lines{"Found WiFi Socket: " + Lab().SocketAddress(0), "Turned On"}));
  EXPECT_EQ(Get(Lab(), kHttpPort, "/off/" + std::string(kMac)).Body, kResultTrue);
  EXPECT_EQ(ConsoleLines(), (Lines{"Found WiFi Socket: " + Lab().SocketAddress(0)}));

  const auto controls = SocketLog(0, "dc");
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[0].Bytes.back(), 1);
  EXPECT_EQ(controls[1].Bytes.back(), 0);
}

TEST_F(HttpMode, LateAnswerToTheStartUpScanDoesNotEndASwitch) {
  BuildLab(1);
  // The socket answers everything 1.5 s late, so the answer to the start-up
  // scan reaches the worker of the switch command that follows at once.
  StartSocket(0, {"--delay-ms", "1500"});
  StartServer({"-q"});
  EXPECT_EQ(Get(Lab(), kHttpPort, "/on/" + std::string(kMac)).Body, kResultTrue);
  EXPECT_EQ(SocketLog(0, "dc").size(), 1u);
}

TEST_F(HttpMode, QueryStringIsNotPartOfTheMacField) {
  BuildLab(1);
  StartSocket(0);
  StartServer({"-q"});
  WaitForStartupScan();
  EXPECT_EQ(Get(Lab(), kHttpPort, "/on/7A:76:19:0B:94:28?x=1").Body, kResultTrue);
  EXPECT_EQ(SocketLog(0, "dc").size(), 1u);
}

struct RouteCase {
  std::string path;
  std::string body;  // "help" and "mac" stand for the pages
};

class HttpRoutes : public HttpMode, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(HttpRoutes, AnswerWithoutWaiting) {
  BuildLab(1);
  StartServer({"-q"});
  std::string expected = GetParam().body;
  if (expected == "help") expected = HelpPage(kTitle, kHttpPort, "MacAddress");
  if (expected == "mac") expected = MacPage(kTitle, "MacAddress");
  const HttpReply reply = Get(Lab(), kHttpPort, GetParam().path);
  EXPECT_EQ(reply.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.Body, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpRoutes,
    ::testing::Values(RouteCase{"/", "help"}, RouteCase{"/SCAN", "help"}, RouteCase{"/favicon.ico", "help"},
                      RouteCase{"/index.html", "help"}, RouteCase{"/scan/mac", "mac"}, RouteCase{"/on/mac", "mac"},
                      RouteCase{"/on", "Invalid MacAddress!"}, RouteCase{"/on/", "Invalid MacAddress!"},
                      RouteCase{"/x/on/AA-BB-CC-DD-EE-FF", "Invalid MacAddress!"},
                      RouteCase{"/on/AA%3ABB%3ACC%3ADD%3AEE%3AFF", "Invalid MacAddress!"}));

TEST_F(HttpMode, PathWithoutACommandWaitsOutTheTimeout) {
  BuildLab(1);
  StartServer({"-q", "-t", "1"});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Get(Lab(), kHttpPort, "/onx/AA-BB-CC-DD-EE-FF").Body, kResultFalse);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(900));
}

// With "-t 0" a command answers without waiting, with "-t 1" only after a
// second. The two are compared with each other, the quicker of two requests
// on each side, so that the machine's load counts alike on both; the exact
// waits are checked on a clock of the test's own (tests/httpd, tests/app),
// and how soon the answer comes is measured by bench/timing_bench.
TEST_F(HttpMode, TimeoutZeroAnswersAtOnce) {
  BuildLab(1);
  const auto quicker_scan = [this](const std::string& timeout) {
    StartServer({"-q", "-t", timeout});
    std::chrono::steady_clock::duration quicker = std::chrono::hours(1);
    for (int request = 0; request < 2; ++request) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(Get(Lab(), kHttpPort, "/scan").Body, kResultFalse) << "-t " << timeout;
      quicker = std::min(quicker, std::chrono::steady_clock::now() - start);
    }
    Server.reset();  // ends the program, which frees both ports
    return quicker;
  };
  const auto without_wait = quicker_scan("0");
  const auto with_wait = quicker_scan("1");
  EXPECT_GE(with_wait, milliseconds(1000));
  EXPECT_LT(without_wait, with_wait) << "-t 0 waited as long as -t 1";
}

TEST_F(HttpMode, MacThatDoesNotConvertGives500) {
  BuildLab(1);
  StartServer({"-q"});
  const HttpReply reply = Get(Lab(), kHttpPort, "/on/GG-76-19-0B-94-28");
  EXPECT_EQ(reply.StatusLine, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(reply.Body, "\"$GG\" is an invalid integer");
  // The failed command released the command lock: the next one runs.
  EXPECT_EQ(Get(Lab(), kHttpPort, "/on").Body, "Invalid MacAddress!");
}

TEST_F(HttpMode, HeadRunsTheCommandAndSendsOnlyHeaders) {
  BuildLab(1);
  StartSocket(0);
  StartServer({"-q"});
  WaitForStartupScan();
  const HttpReply head = Get(Lab(), kHttpPort, "/on/" + std::string(kMac), "", "HEAD");
  EXPECT_EQ(head.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(head.Header("content-length"), std::to_string(kResultTrue.size()));
  EXPECT_TRUE(head.Body.empty());
  EXPECT_EQ(SocketLog(0, "dc").size(), 1u);
}

TEST_F(HttpMode, OtherMethodsGetAnEmptyAnswerWithoutCommand) {
  BuildLab(1);
  StartSocket(0);
  StartServer({"-q", "-a", "admin:kiwi7"});
  for (const std::string method : {"PUT", "DELETE"}) {
    const HttpReply reply = Get(Lab(), kHttpPort, "/on/" + std::string(kMac), "", method);
    EXPECT_EQ(reply.StatusLine, "HTTP/1.1 200 OK") << method;
    EXPECT_EQ(reply.Header("content-length"), "0") << method;
    EXPECT_FALSE(reply.HasHeader("content-type")) << method;
    EXPECT_TRUE(reply.Body.empty()) << method;
  }
  EXPECT_TRUE(SocketLog(0, "dc").empty());
}

struct AuthCase {
  std::vector<std::string> options;  // extra command-line options
  std::string authorization;         // the header value, "" for none
  std::string status;
};

class HttpAuthentication : public HttpMode, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(HttpAuthentication, GuardsEveryPath) {
  BuildLab(1);
  std::vector<std::string> options = {"-q"};
  options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
  StartServer(options);
  for (const std::string path : {"/", "/mac", "/on"}) {
    EXPECT_EQ(Get(Lab(), kHttpPort, path, GetParam().authorization).StatusLine, GetParam().status) << path;
  }
}

const std::vector<std::string> kAuth = {"-a", "admin:kiwi7"};

INSTANTIATE_TEST_SUITE_P(
    Table, HttpAuthentication,
    ::testing::Values(AuthCase{{}, "", "HTTP/1.1 200 OK"},
                      AuthCase{{}, BasicAuthorization("a:b"), "HTTP/1.1 401 Unauthorized"},
                      AuthCase{{}, BasicAuthorization(":"), "HTTP/1.1 200 OK"},
                      AuthCase{kAuth, "", "HTTP/1.1 401 Unauthorized"},
                      AuthCase{kAuth, BasicAuthorization("admin:kiwi"), "HTTP/1.1 401 Unauthorized"},
                      AuthCase{kAuth, BasicAuthorization("Admin:kiwi7"), "HTTP/1.1 401 Unauthorized"},
                      AuthCase{kAuth, BasicAuthorization("admin:kiwi7"), "HTTP/1.1 200 OK"},
                      AuthCase{kAuth, "basic " + BasicAuthorization("admin:kiwi7").substr(6), "HTTP/1.1 200 OK"},
                      AuthCase{kAuth, "BASIC " + BasicAuthorization("admin:kiwi7").substr(6), "HTTP/1.1 200 OK"},
                      // Everything after the first colon is the password.
                      AuthCase{kAuth, BasicAuthorization("admin:kiwi7:x"), "HTTP/1.1 401 Unauthorized"},
                      AuthCase{{"--auth=my user:pass word"}, BasicAuthorization("my user:pass word"),
                               "HTTP/1.1 200 OK"}));

TEST_F(HttpMode, RefusalIsTheExact401Response) {
  BuildLab(1);
  StartServer({"-q", "-a", "admin:kiwi7"});
  const HttpReply reply = Get(Lab(), kHttpPort, "/scan");
  EXPECT_EQ(reply.StatusLine, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(reply.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(reply.Header("www-authenticate"), "Basic realm=\"TavroCtl\"");
  EXPECT_EQ(reply.Header("content-length"), "49");
  EXPECT_EQ(reply.Header("connection"), "close");
  EXPECT_TRUE(reply.HasHeader("date"));
  EXPECT_FALSE(reply.HasHeader("server"));
  EXPECT_EQ(reply.Body, "<HTML><BODY><B>401 Unauthorized</B></BODY></HTML>");
}

TEST_F(HttpMode, AnotherSchemeClosesWithoutAnswer) {
  BuildLab(1);
  StartServer({"-q", "-a", "admin:kiwi7"});
  EXPECT_EQ(Get(Lab(), kHttpPort, "/", "Bearer abc").Raw, "");
  EXPECT_EQ(Get(Lab(), kHttpPort, "/", BasicAuthorization("admin:kiwi7")).StatusLine, "HTTP/1.1 200 OK");
}

TEST_F(HttpMode, PasswordLeavesTheVisibleCommandLine) {
  BuildLab(1);
  StartServer({"-q", "-a", "admin:kiwi7"});
  std::ifstream cmdline("/proc/" + std::to_string(Server->Pid()) + "/cmdline");
  const std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("kiwi7"), std::string::npos);
  EXPECT_NE(text.find("admin:"), std::string::npos);
  // The server still checks the real password.
  EXPECT_EQ(Get(Lab(), kHttpPort, "/", BasicAuthorization("admin:kiwi7")).StatusLine, "HTTP/1.1 200 OK");
}

TEST_F(HttpMode, ListenPortInUseGivesTheErrorReport) {
  BuildLab(1);
  StartServer({"-q", "-p", "10001"});
  const RunResult second = RunTavroCtl({"-l", std::to_string(kHttpPort)});
  ASSERT_TRUE(second.Ended);
  EXPECT_EQ(second.ExitCode, 0);
  ASSERT_EQ(second.Output.size(), 2u);
  EXPECT_TRUE(test::MatchesWhole(second.Output[0], "Exception at [0-9A-F]+: [A-Za-z_]+:"));
  EXPECT_EQ(second.Output[1], "Could not bind socket. Address and port are already in use.");
}

// Stops the start-up scan before any socket runs, so that no answer to it can
// come late: a command for a socket that does not exist ends it, and times out.
void EndStartupScanUnanswered(const TestLab& lab) {
  EXPECT_EQ(Get(lab, kHttpPort, "/on/11-22-33-44-55-66").Body, kResultFalse);
}

// Both sockets answer 0.7 s late and a command gives up after 2 s, so neither
// can confirm its switch in time. The first socket's control answer, due
// about 2.4 s after its command, comes while the next command waits for the
// second socket: it is not that command's result, nor its "Turned" line.
TEST_F(HttpMode, LateControlAnswerIsNotTheNextCommandsResult) {
  BuildLab(2);
  StartServer({"-t", "2"});
  EndStartupScanUnanswered(Lab());
  const std::string second_mac = "7A-76-19-0B-94-29";
  StartSocket(0, {"--delay-ms", "700"});
  StartSocket(1, {"--delay-ms", "700", "--mac", second_mac});
  EXPECT_EQ(Get(Lab(), kHttpPort, "/on/" + std::string(kMac)).Body, kResultFalse);
  EXPECT_EQ(Get(Lab(), kHttpPort, "/off/" + second_mac).Body, kResultFalse);
  ASSERT_EQ(SocketLog(0, "dc").size(), 1u) << "the first command's control went out, so its answer came late";
  for (const std::string& line : ConsoleLines()) EXPECT_FALSE(line.starts_with("Turned")) << line;
}

// The socket answers 1.5 s late and a command gives up after 1 s: the answer
// to a scan that timed out comes while the next command, a switch, waits.
TEST_F(HttpMode, LateScanAnswerIsNotTheNextSwitchCommandsResult) {
  BuildLab(1);
  StartServer({"-q", "-t", "1"});
  EndStartupScanUnanswered(Lab());
  StartSocket(0, {"--delay-ms", "1500"});
  EXPECT_EQ(Get(Lab(), kHttpPort, "/scan").Body, kResultFalse);
  EXPECT_EQ(Get(Lab(), kHttpPort, "/on/" + std::string(kMac)).Body, kResultFalse);
  EXPECT_FALSE(SocketLog(0, "qa").empty()) << "the scan reached the socket, so its answer came late";
}

// A MAC address whose first byte is 00 makes a worker that scans: the
// socket's scan answers are no switch result, so the command times out.
TEST_F(HttpMode, SwitchForAMacStartingWith00AnswersFalse) {
  BuildLab(1);
  StartSocket(0);
  StartServer({"-q", "-t", "1"});
  WaitForStartupScan();
  const std::size_t scans_before = SocketLog(0, "qa").size();
  EXPECT_EQ(Get(Lab(), kHttpPort, "/on/00-76-19-0B-94-28").Body, kResultFalse);
  EXPECT_GT(SocketLog(0, "qa").size(), scans_before) << "the command's worker scanned";
  EXPECT_TRUE(SocketLog(0, "dc").empty());
}

// --- console lines nobody takes ----------------------------------------------

// The reader of the server's console goes away (its lines were piped into a
// program that has ended): the lines written from then on are lost, and the
// server goes on serving. Each command writes a "Found WiFi Socket" line.
TEST_F(HttpMode, KeepsServingWhenTheReaderOfItsConsoleHasGone) {
  BuildLab(1);
  StartSocket(0);
  StartServer();
  WaitForStartupScan();
  ASSERT_EQ(Server->ReadLine(seconds(2)), "Listening...");
  Server->CloseOutput();
  for (const std::string command : {"/on/", "/off/"}) {
    EXPECT_EQ(Get(Lab(), kHttpPort, command + kMac).Body, kResultTrue) << command;
  }
  EXPECT_TRUE(Server->Running());
  EXPECT_EQ(SocketLog(0, "dc").size(), 2u);
}

// A standard output that takes nothing at all (a full pipe nobody reads, a
// terminal whose output is stopped) holds up neither the server nor its
// device work: every command is answered, one after another.
TEST_F(HttpMode, AnswersEveryCommandWhileItsConsoleTakesNothing) {
  BuildLab(1);
  StartSocket(0);
  Server = StartTavroCtl({"-l", std::to_string(kHttpPort)}, true);
  ASSERT_TRUE(WaitUntilServing(Lab(), kHttpPort)) << "the server did not start";
  WaitForStartupScan();
  for (const std::string command : {"/on/", "/off/", "/on/"}) {
    EXPECT_EQ(Get(Lab(), kHttpPort, command + kMac).Body, kResultTrue) << command;
  }
  EXPECT_EQ(SocketLog(0, "dc").size(), 3u);
}

}  // namespace
}  // namespace tavro::test
