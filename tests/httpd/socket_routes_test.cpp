// The socket list ("/sockets") and one socket's state ("/state/MAC") in the
// request handling of THTTPServer, without client connections (commands are
// answered by the server's thread, so the servers are started on a port of
// the system's choosing that nothing connects to): which paths they are,
// that every path the other routes take keeps its route, and what the
// request answers when its time-out comes before the result.
#include <gtest/gtest.h>

#include "httpd/help_page.h"
#include "httpd/http_server.h"
#include "httpd/mac_page.h"
#include "httpd/result_text.h"
#include "tests/httpd/controller_stand_in.h"
#include "tests/support/recording_exchange.h"
#include "util/version.h"

namespace tavro {
namespace {

using test::Call;
using test::ControllerStandIn;
using test::kClose;
using test::kScan;

constexpr const char* kStateMac = "AA-BB-CC-DD-EE-FF";
const Call kSockets{"", "sockets"};

enum class RouteOutcome { kHelpPage, kMacPage, kAnswer, kInvalidMac };

struct SocketRouteCase {
  const char* Path;
  RouteOutcome Expected;
  std::vector<Call> Calls;
};

void PrintTo(const SocketRouteCase& c, std::ostream* out) { *out << c.Path; }

class SocketRoutes : public testing::TestWithParam<SocketRouteCase> {
 protected:
  SocketRoutes() : Server(0, 0) {
    Controller.Attach(Server, [this](const std::string& mac_address, const std::string& command) {
      Server.SetResponse("answer to " + command + " " + mac_address);
    });
    Server.Start();
  }

  // The server goes first: its thread may still be handing "close" over.
  ControllerStandIn Controller;
  THTTPServer Server;
};

TEST_P(SocketRoutes, PathDecidesPageOrCommand) {
  const SocketRouteCase& c = GetParam();
  const net::HttpResponse response = test::Handle([&](const auto& e) { Server.OnCommandGet(e); }, c.Path);
  EXPECT_EQ(response.Status, 200);
  switch (c.Expected) {
    case RouteOutcome::kHelpPage:
      EXPECT_EQ(response.Body, HelpPage(ProgramTitle(), 0, "MacAddress"));
      break;
    case RouteOutcome::kMacPage:
      EXPECT_EQ(response.Body, MacPage(ProgramTitle(), "MacAddress"));
      break;
    case RouteOutcome::kAnswer:
      EXPECT_EQ(response.Body, "answer to " + c.Calls.front().second + " " + c.Calls.front().first);
      break;
    case RouteOutcome::kInvalidMac:
      EXPECT_EQ(response.Body, "Invalid MacAddress!");
      break;
  }
  // "close" follows the answer.
  EXPECT_TRUE(Controller.AwaitCalls(c.Calls.size()));
  EXPECT_EQ(Controller.Calls(), c.Calls);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SocketRoutes,
    testing::Values(
        SocketRouteCase{"/sockets", RouteOutcome::kAnswer, {kSockets, kClose}},
        SocketRouteCase{"/sockets/", RouteOutcome::kAnswer, {kSockets, kClose}},
        // The MAC field is token 2, passed on as written, as for /on/.
        SocketRouteCase{"/state/AA-BB-CC-DD-EE-FF", RouteOutcome::kAnswer, {{kStateMac, "state"}, kClose}},
        SocketRouteCase{"/state/aa:bb:cc:dd:ee:ff", RouteOutcome::kAnswer, {{"aa:bb:cc:dd:ee:ff", "state"}, kClose}},
        SocketRouteCase{"/state/AA-BB-CC-DD-EE-FF/x", RouteOutcome::kAnswer, {{kStateMac, "state"}, kClose}},
        // A MAC field without "-" or ":" hands over only "close", as for /on/.
        SocketRouteCase{"/state", RouteOutcome::kInvalidMac, {kClose}}, SocketRouteCase{"/state/", RouteOutcome::kInvalidMac, {kClose}},
        SocketRouteCase{"/state/AABBCCDDEEFF", RouteOutcome::kInvalidMac, {kClose}},
        SocketRouteCase{"/state//AA-BB-CC-DD-EE-FF", RouteOutcome::kInvalidMac, {kClose}},
        // Paths that the other routes take keep their meaning.
        SocketRouteCase{"/sockets/scan", RouteOutcome::kAnswer, {kScan, kClose}},
        SocketRouteCase{"/state/scan", RouteOutcome::kAnswer, {kScan, kClose}},
        // Token 2 of these is "on" or "off", not a MAC field, as in /x/on/MAC.
        SocketRouteCase{"/sockets/on/AA-BB-CC-DD-EE-FF", RouteOutcome::kInvalidMac, {kClose}},
        SocketRouteCase{"/sockets/off/AA-BB-CC-DD-EE-FF", RouteOutcome::kInvalidMac, {kClose}},
        SocketRouteCase{"/state/AA-BB-CC-DD-EE-FF/on/", RouteOutcome::kAnswer, {{kStateMac, "on"}, kClose}},
        SocketRouteCase{"/state/AA-BB-CC-DD-EE-FF/off/", RouteOutcome::kAnswer, {{kStateMac, "off"}, kClose}},
        SocketRouteCase{"/state/on/AA-BB-CC-DD-EE-FF", RouteOutcome::kInvalidMac, {kClose}},
        SocketRouteCase{"/state/off", RouteOutcome::kInvalidMac, {kClose}},
        SocketRouteCase{"/sockets/mac", RouteOutcome::kMacPage, {}}, SocketRouteCase{"/state/mac", RouteOutcome::kMacPage, {}},
        // Anything else stays the help page: these are exact, case-sensitive paths.
        SocketRouteCase{"/socket", RouteOutcome::kHelpPage, {}}, SocketRouteCase{"/sockets2", RouteOutcome::kHelpPage, {}},
        SocketRouteCase{"/x/sockets", RouteOutcome::kHelpPage, {}}, SocketRouteCase{"/SOCKETS", RouteOutcome::kHelpPage, {}},
        SocketRouteCase{"/sockets//", RouteOutcome::kHelpPage, {}}, SocketRouteCase{"/states/AA-BB-CC-DD-EE-FF", RouteOutcome::kHelpPage, {}},
        SocketRouteCase{"/x/state/AA-BB-CC-DD-EE-FF", RouteOutcome::kHelpPage, {}},
        SocketRouteCase{"/State/AA-BB-CC-DD-EE-FF", RouteOutcome::kHelpPage, {}}));

TEST(SocketRoutes, NeedTheCredentialsAsEveryPathDoes) {
  for (const char* path : {"/sockets", "/state/AA-BB-CC-DD-EE-FF"}) {
    ControllerStandIn controller;
    THTTPServer server(0, 0);
    server.SetCredentials("user", "secret");
    controller.Attach(server, [&](const std::string&, const std::string&) { server.SetResponse("done"); });
    server.Start();
    EXPECT_EQ(test::Handle([&](const auto& e) { server.OnCommandGet(e); }, path).Status, 401) << path;
    EXPECT_TRUE(controller.Calls().empty()) << path;
  }
}

// A socket list whose time-out comes first answers with what the controller
// stored without waking it; one whose result comes answers with that; one
// that stored nothing answers {"result": false}, as every command does.
TEST(SocketRoutes, InterimTextIsTheAnswerWhenNoResultCame) {
  struct Case {
    std::vector<std::string> Interim;  // stored in this order
    std::string Result;                // handed over last, unless empty
    std::string Body;
  };
  const std::string some = SocketsResult({SocketObject("10.0.0.2", kStateMac, "on")});
  const std::string more = SocketsResult({SocketObject("10.0.0.2", kStateMac, "on"), SocketObject("10.0.0.3", kStateMac, "off")});
  for (const Case& c : {Case{{kNoSockets}, "", kNoSockets}, Case{{kNoSockets, some}, "", some},
                        Case{{kNoSockets, some}, more, more}, Case{{}, "", "{\"result\": false}"}}) {
    ControllerStandIn controller;
    THTTPServer server(0, 0);
    controller.Attach(server, [&](const std::string&, const std::string&) {
      for (const std::string& text : c.Interim) server.SetInterimResponse(text);
      if (!c.Result.empty()) server.SetResponse(c.Result);
    });
    server.Start();
    EXPECT_EQ(test::Handle([&](const auto& e) { server.OnCommandGet(e); }, "/sockets").Body, c.Body) << c.Body;
  }
}

TEST(SocketRoutes, InterimTextStoredWhileNoCommandWaitsIsDropped) {
  ControllerStandIn controller;
  THTTPServer server(0, 0);
  controller.Attach(server);
  server.Start();
  server.SetInterimResponse(SocketsResult({SocketObject("10.0.0.2", kStateMac, "on")}));
  EXPECT_EQ(test::Handle([&](const auto& e) { server.OnCommandGet(e); }, "/sockets").Body, "{\"result\": false}");
}

TEST(SocketListText, ListsEverySocketInOrderOrNone) {
  EXPECT_EQ(SocketsResult({}), "{\"result\": false, \"sockets\": []}");
  EXPECT_EQ(SocketsResult({SocketObject("10.0.0.2", "7A-76-19-0B-94-28", "off"),
                           SocketObject("10.0.0.3", "7A-76-19-0B-94-29", "on")}),
            "{\"result\": true, \"sockets\": [{\"ip\": \"10.0.0.2\", \"mac\": \"7A-76-19-0B-94-28\", \"state\": "
            "\"off\"}, {\"ip\": \"10.0.0.3\", \"mac\": \"7A-76-19-0B-94-29\", \"state\": \"on\"}]}");
}

}  // namespace
}  // namespace tavro
