// The request handling of THTTPServer without client connections:
// authentication, routing and the command hand-over, with a time-out of 0 so
// that nothing waits. Pages are answered during the call; a command is
// answered by the server's thread, so these servers are started (on a port
// of the system's choosing, which nothing connects to).
#include <gtest/gtest.h>

#include <stdexcept>

#include "httpd/help_page.h"
#include "httpd/http_server.h"
#include "httpd/mac_page.h"
#include "tests/httpd/controller_stand_in.h"
#include "tests/support/recording_exchange.h"
#include "util/version.h"

namespace tavro {
namespace {

using test::Call;
using test::kClose;
using test::kScan;
using test::ControllerStandIn;

constexpr const char* kMac = "AA-BB-CC-DD-EE-FF";

// The kinds of body a request can get. For kAnswer the expected text is derived from the first
// entry of Calls, so such a case must list at least one call.
enum class Outcome { kHelpPage, kMacPage, kAnswer, kInvalidMac, kResultFalse };

struct RouteCase {
  const char* Path;
  Outcome Expected;
  // What the receiver has to see, in order, as pairs of MAC text and command. Empty for pages,
  // which hand nothing over.
  std::vector<Call> Calls;
};

void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.Path; }

// Built anew for each case, so the recorded calls belong to one request only.
class RoutingTest : public testing::TestWithParam<RouteCase> {
 protected:
  // Attaches the receiver before Start, because the server's thread hands commands to it from then
  // on.
  RoutingTest() : Server(0, 0) {
    // The stand-in answers every command at once, naming what it received.
    Controller.Attach(Server, [this](const std::string& mac_address, const std::string& command) {
      // Stored while the command is still being handed over, so the answer is there even though
      // the time-out is 0.
      Server.SetResponse("answer to " + command + " " + mac_address);
    });
    Server.Start();
  }

  // The server goes first: its thread may still be handing "close" over.
  ControllerStandIn Controller;
  THTTPServer Server;
};

// Passes one path straight to OnCommandGet and checks the body first, then the calls. Status and
// content type are the same for all outcomes, even for an invalid MAC or a command without a
// result, so only the body tells them apart.
TEST_P(RoutingTest, PathDecidesPageOrCommand) {
  const RouteCase& c = GetParam();
  const net::HttpResponse response = test::Handle([&](const auto& e) { Server.OnCommandGet(e); }, c.Path);
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(response.ContentType, "text/html; charset=ISO-8859-1");
  switch (c.Expected) {
    case Outcome::kHelpPage:
      // Port 0 is the number given to the constructor, and "MacAddress" is the text the pages show
      // as long as no MAC has been stored.
      EXPECT_EQ(response.Body, HelpPage(ProgramTitle(), 0, "MacAddress"));
      break;
    case Outcome::kMacPage:
      EXPECT_EQ(response.Body, MacPage(ProgramTitle(), "MacAddress"));
      break;
    case Outcome::kAnswer:
      // For "/on/AA-BB-CC-DD-EE-FF" the first call is {kMac, "on"}, which gives "answer to on
      // AA-BB-CC-DD-EE-FF".
      EXPECT_EQ(response.Body, "answer to " + c.Calls.front().second + " " + c.Calls.front().first);
      break;
    case Outcome::kInvalidMac:
      EXPECT_EQ(response.Body, "Invalid MacAddress!");
      break;
    case Outcome::kResultFalse:
      EXPECT_EQ(response.Body, "{\"result\": false}");
      break;
  }
  // "close" follows the answer.
  EXPECT_TRUE(Controller.AwaitCalls(c.Calls.size()));
  EXPECT_EQ(Controller.Calls(), c.Calls);
}

// Splitting "/on/AA-BB" at "/" gives "", "on", "AA-BB", so token 2 is the MAC. In
// "/x/on/AA-BB-CC-DD-EE-FF" token 2 is "on", and in "/off//AA-BB-CC-DD-EE-FF" it is empty; neither
// has a separator, so both are invalid. The command is looked for separately, anywhere in the path
// and "/on/" before "/off/", which is why "/off/AA-BB-CC-DD-EE-FF/on/" switches on. "/onx/"
// contains "/on" and so is no help page, but it lacks "/on/" and names no command.
INSTANTIATE_TEST_SUITE_P(
    Paths, RoutingTest,
    testing::Values(
        // None of "/scan", "/on", "/off", "/mac": the help page. The tests are case-sensitive.
        RouteCase{"/", Outcome::kHelpPage, {}}, RouteCase{"/favicon.ico", Outcome::kHelpPage, {}},
        RouteCase{"/index.html", Outcome::kHelpPage, {}}, RouteCase{"/help", Outcome::kHelpPage, {}},
        RouteCase{"/SCAN", Outcome::kHelpPage, {}}, RouteCase{"/ON/AA-BB-CC-DD-EE-FF", Outcome::kHelpPage, {}},
        RouteCase{"", Outcome::kHelpPage, {}},
        // "/mac" comes before the commands.
        RouteCase{"/mac", Outcome::kMacPage, {}}, RouteCase{"/x/mac", Outcome::kMacPage, {}},
        RouteCase{"/scan/mac", Outcome::kMacPage, {}}, RouteCase{"/on/mac", Outcome::kMacPage, {}},
        RouteCase{"/off/AA-BB-CC-DD-EE-FF/machine", Outcome::kMacPage, {}},
        // "/scan" anywhere starts a scan.
        RouteCase{"/scan", Outcome::kAnswer, {kScan, kClose}}, RouteCase{"/x/scan", Outcome::kAnswer, {kScan, kClose}},
        RouteCase{"/scanner", Outcome::kAnswer, {kScan, kClose}},
        RouteCase{"/scan/on/AA-BB-CC-DD-EE-FF", Outcome::kAnswer, {kScan, kClose}},
        // Token 2 at "/" is the MAC field, passed on as written.
        RouteCase{"/on/AA-BB-CC-DD-EE-FF", Outcome::kAnswer, {{kMac, "on"}, kClose}},
        RouteCase{"/off/AA:BB:CC:DD:EE:FF", Outcome::kAnswer, {{"AA:BB:CC:DD:EE:FF", "off"}, kClose}},
        RouteCase{"/off/7a-76", Outcome::kAnswer, {{"7a-76", "off"}, kClose}},
        RouteCase{"/on/AA-BB-CC-DD-EE-FF/off/", Outcome::kAnswer, {{kMac, "on"}, kClose}},
        RouteCase{"/off/AA-BB-CC-DD-EE-FF/on/", Outcome::kAnswer, {{kMac, "on"}, kClose}},
        // A MAC field without "-" or ":" hands over only "close".
        RouteCase{"/on", Outcome::kInvalidMac, {kClose}}, RouteCase{"/on/", Outcome::kInvalidMac, {kClose}},
        RouteCase{"/off", Outcome::kInvalidMac, {kClose}},
        RouteCase{"/x/on/AA-BB-CC-DD-EE-FF", Outcome::kInvalidMac, {kClose}},
        RouteCase{"/off//AA-BB-CC-DD-EE-FF", Outcome::kInvalidMac, {kClose}},
        RouteCase{"/on/AABBCCDDEEFF", Outcome::kInvalidMac, {kClose}},
        RouteCase{"/on/AA,BB,CC,DD,EE,FF", Outcome::kInvalidMac, {kClose}},
        RouteCase{"/on/AA%3ABB%3ACC%3ADD%3AEE%3AFF", Outcome::kInvalidMac, {kClose}},
        // A MAC field, but neither "/on/" nor "/off/": no command, the whole wait.
        RouteCase{"/onx/AA-BB-CC-DD-EE-FF", Outcome::kResultFalse, {kClose}},
        RouteCase{"/office/AA:BB:CC:DD:EE:FF", Outcome::kResultFalse, {kClose}}));

const Call kSockets{"", "sockets"};

// The socket list and one socket's state are exact paths; every path that the
// routes above take keeps its route.
INSTANTIATE_TEST_SUITE_P(
    SocketPaths, RoutingTest,
    testing::Values(
        RouteCase{"/sockets", Outcome::kAnswer, {kSockets, kClose}},
        RouteCase{"/sockets/", Outcome::kAnswer, {kSockets, kClose}},
        // The MAC field is token 2, passed on as written, as for /on/.
        RouteCase{"/state/AA-BB-CC-DD-EE-FF", Outcome::kAnswer, {{kMac, "state"}, kClose}},
        RouteCase{"/state/aa:bb:cc:dd:ee:ff", Outcome::kAnswer, {{"aa:bb:cc:dd:ee:ff", "state"}, kClose}},
        RouteCase{"/state/AA-BB-CC-DD-EE-FF/x", Outcome::kAnswer, {{kMac, "state"}, kClose}},
        // A MAC field without "-" or ":" hands over only "close", as for /on/.
        RouteCase{"/state", Outcome::kInvalidMac, {kClose}}, RouteCase{"/state/", Outcome::kInvalidMac, {kClose}},
        RouteCase{"/state/AABBCCDDEEFF", Outcome::kInvalidMac, {kClose}},
        RouteCase{"/state//AA-BB-CC-DD-EE-FF", Outcome::kInvalidMac, {kClose}},
        // Paths that the other routes take keep their meaning.
        RouteCase{"/sockets/scan", Outcome::kAnswer, {kScan, kClose}},
        RouteCase{"/state/scan", Outcome::kAnswer, {kScan, kClose}},
        // Token 2 of these is "on" or "off", not a MAC field, as in /x/on/MAC.
        RouteCase{"/sockets/on/AA-BB-CC-DD-EE-FF", Outcome::kInvalidMac, {kClose}},
        RouteCase{"/sockets/off/AA-BB-CC-DD-EE-FF", Outcome::kInvalidMac, {kClose}},
        RouteCase{"/state/AA-BB-CC-DD-EE-FF/on/", Outcome::kAnswer, {{kMac, "on"}, kClose}},
        RouteCase{"/state/AA-BB-CC-DD-EE-FF/off/", Outcome::kAnswer, {{kMac, "off"}, kClose}},
        RouteCase{"/state/on/AA-BB-CC-DD-EE-FF", Outcome::kInvalidMac, {kClose}},
        RouteCase{"/state/off", Outcome::kInvalidMac, {kClose}},
        RouteCase{"/sockets/mac", Outcome::kMacPage, {}}, RouteCase{"/state/mac", Outcome::kMacPage, {}},
        // Anything else stays the help page: these are exact, case-sensitive paths.
        RouteCase{"/socket", Outcome::kHelpPage, {}}, RouteCase{"/sockets2", Outcome::kHelpPage, {}},
        RouteCase{"/x/sockets", Outcome::kHelpPage, {}}, RouteCase{"/SOCKETS", Outcome::kHelpPage, {}},
        RouteCase{"/sockets//", Outcome::kHelpPage, {}}, RouteCase{"/states/AA-BB-CC-DD-EE-FF", Outcome::kHelpPage, {}},
        RouteCase{"/x/state/AA-BB-CC-DD-EE-FF", Outcome::kHelpPage, {}},
        RouteCase{"/State/AA-BB-CC-DD-EE-FF", Outcome::kHelpPage, {}}));

struct AuthCase {
  // Also becomes the last part of the test's name, so it must be unique and made of letters and
  // digits.
  const char* Name;
  const char* ConfiguredUser;
  const char* ConfiguredPassword;
  // An empty initialiser stands for a request that carries no credentials.
  net::BasicCredentials Presented;
  bool Passes;
};

void PrintTo(const AuthCase& c, std::ostream* out) { *out << c.Name; }

class AuthenticationTest : public testing::TestWithParam<AuthCase> {};

TEST_P(AuthenticationTest, EveryPathNeedsTheExactPair) {
  const AuthCase& c = GetParam();
  for (const char* path : {"/scan", "/", "/mac"}) {
    ControllerStandIn controller;
    THTTPServer server(0, 0);
    server.SetCredentials(c.ConfiguredUser, c.ConfiguredPassword);
    controller.Attach(server, [&](const std::string&, const std::string&) { server.SetResponse("done"); });
    server.Start();
    const net::HttpResponse response =
        test::Handle([&](const auto& e) { server.OnCommandGet(e); }, path, c.Presented);
    if (c.Passes) {
      EXPECT_EQ(response.Status, 200) << path;
    } else {
      EXPECT_EQ(response.Status, 401) << path;
      EXPECT_EQ(response.Challenge, "Basic realm=\"TavroCtl\"") << path;
      EXPECT_EQ(response.Body, "<HTML><BODY><B>401 Unauthorized</B></BODY></HTML>") << path;
      // A refused request must not reach the receiver at all, not even as a "close".
      EXPECT_TRUE(controller.Calls().empty()) << path;
    }
  }
}

// The first flag is set in each case that presents something; the second is set only in the
// Malformed cases below.
net::BasicCredentials Presenting(const char* user, const char* password) { return {true, false, user, password}; }

// With nothing configured the expected pair is two empty strings, so sending no credentials or an
// empty pair passes and anything else is refused. A malformed header is refused even when its text
// equals the configured pair. The strings with a zero byte are built with an explicit length,
// because the constructor without one would stop at that byte and make them equal to the
// configured values.
INSTANTIATE_TEST_SUITE_P(
    Pairs, AuthenticationTest,
    testing::Values(AuthCase{"NoneConfiguredNonePresented", "", "", {}, true},
                    AuthCase{"NoneConfiguredEmptyPairPresented", "", "", Presenting("", ""), true},
                    AuthCase{"NoneConfiguredPairPresented", "", "", Presenting("a", "b"), false},
                    AuthCase{"NoneConfiguredOnlyPasswordPresented", "", "", Presenting("", "b"), false},
                    AuthCase{"ConfiguredNonePresented", "user", "pa:ss", {}, false},
                    AuthCase{"ConfiguredRightPair", "user", "pa:ss", Presenting("user", "pa:ss"), true},
                    AuthCase{"ConfiguredWrongUser", "user", "pa:ss", Presenting("usr", "pa:ss"), false},
                    AuthCase{"ConfiguredUserInOtherCase", "user", "pa:ss", Presenting("USER", "pa:ss"), false},
                    AuthCase{"ConfiguredWrongPassword", "user", "pa:ss", Presenting("user", "pa:sS"), false},
                    AuthCase{"ConfiguredPasswordPrefix", "user", "pa:ss", Presenting("user", "pa"), false},
                    AuthCase{"ConfiguredPasswordLonger", "user", "pa:ss", Presenting("user", "pa:ss:"), false},
                    AuthCase{"ConfiguredPasswordFirstByteDiffers", "user", "pa:ss", Presenting("user", "Pa:ss"), false},
                    // Longer by a zero byte: only the lengths tell the two apart.
                    AuthCase{"ConfiguredPasswordLongerByANul", "user", "pa:ss",
                             {true, false, "user", std::string("pa:ss\0", 6)}, false},
                    AuthCase{"ConfiguredUserLongerByANul", "user", "pa:ss",
                             {true, false, std::string("user\0", 5), "pa:ss"}, false},
                    AuthCase{"ConfiguredOnlyPassword", "", "secret", Presenting("", "secret"), true},
                    AuthCase{"MalformedWithNoneConfigured", "", "", {true, true, "", ""}, false},
                    AuthCase{"MalformedWithPairConfigured", "user", "pa:ss", {true, true, "user", "pa:ss"}, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(THTTPServer, WithoutAReceiverCommandPathsGetAnEmptyOk) {
  // Never started: with no receiver attached there is no command for the server's thread. Even
  // "/on/" gets the empty response and not "Invalid MacAddress!", so the missing receiver counts
  // before the MAC field is looked at.
  THTTPServer server(8080, 0);
  for (const char* path : {"/scan", "/on/AA-BB-CC-DD-EE-FF", "/on/"}) {
    const net::HttpResponse response = test::Handle([&](const auto& e) { server.OnCommandGet(e); }, path);
    EXPECT_EQ(response.Status, 200) << path;
    EXPECT_EQ(response.Body, "") << path;
    EXPECT_EQ(response.ContentType, "") << path;
  }
}

// An error of the receiver answers its request with 500 and the message,
// hands over no "close" for it, and the next command starts afresh.
TEST(THTTPServer, ErrorFromTheReceiverIs500AndFreesTheNextCommand) {
  ControllerStandIn controller;
  THTTPServer server(0, 0);
  controller.Attach(server, [&](const std::string& mac_address, const std::string& command) {
    // The angle brackets are there to show the escaping: they come back as "&lt;" and "&gt;",
    // while the double quotes stay as they are.
    if (command == "on") throw std::runtime_error("\"$" + mac_address + "\" is an invalid <integer>");
    server.SetResponse("scanned");
  });
  server.Start();
  const net::HttpResponse failed = test::Handle([&](const auto& e) { server.OnCommandGet(e); }, "/on/ZZ-BB");
  EXPECT_EQ(failed.Status, 500);
  EXPECT_EQ(failed.ContentType, "text/html; charset=ISO-8859-1");
  EXPECT_EQ(failed.Body, "\"$ZZ-BB\" is an invalid &lt;integer&gt;");
  EXPECT_EQ(test::Handle([&](const auto& e) { server.OnCommandGet(e); }, "/scan").Body, "scanned");
  // Three calls in all: the failed "on", then the scan and its "close". A "close" for the failed
  // command would stand between the first two.
  ASSERT_TRUE(controller.AwaitCalls(3));
  EXPECT_EQ(controller.Calls(), (std::vector<Call>{{"ZZ-BB", "on"}, kScan, kClose}));
}

TEST(THTTPServer, TextStoredWhileNoCommandWaitsIsDropped) {
  ControllerStandIn controller;
  THTTPServer server(0, 0);
  controller.Attach(server);
  server.Start();
  server.SetResponse("{\"result\": true, \"stale\": 1}");
  EXPECT_EQ(test::Handle([&](const auto& e) { server.OnCommandGet(e); }, "/scan").Body, "{\"result\": false}");
}

TEST(THTTPServer, LastScannedMacGoesIntoBothPages) {
  THTTPServer server(8080, 0);
  // Empty at first, although the pages then show "MacAddress"; the placeholder is put in when a
  // page is made and is not stored here.
  EXPECT_EQ(server.LastMacAddress(), "");
  server.SetLastMacAddress("7A-76-19-0B-94-28");
  EXPECT_EQ(server.LastMacAddress(), "7A-76-19-0B-94-28");
  EXPECT_EQ(test::Handle([&](const auto& e) { server.OnCommandGet(e); }, "/").Body,
            HelpPage(ProgramTitle(), 8080, "7A-76-19-0B-94-28"));
  EXPECT_EQ(test::Handle([&](const auto& e) { server.OnCommandGet(e); }, "/mac").Body,
            MacPage(ProgramTitle(), "7A-76-19-0B-94-28"));
}

}  // namespace
}  // namespace tavro
