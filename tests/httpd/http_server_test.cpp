// THTTPServer on a real port, with a plain HTTP client: waiting for results
// that come from another thread, one command at a time, and what the client
// sees byte for byte.
#include "httpd/http_server.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "httpd/help_page.h"
#include "httpd/mac_page.h"
#include "net/bind_error.h"
#include "tests/httpd/controller_stand_in.h"
#include "tests/support/manual_clock.h"
#include "tests/support/http_client/basic_authorization.h"
#include "tests/support/http_client/client_connection.h"
#include "tests/support/http_client/fetch.h"
#include "tests/support/http_client/free_port.h"
#include "tests/support/http_client/request_text.h"
#include "tests/support/text_pattern.h"
#include "util/auto_reset_event.h"
#include "util/version.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::Call;
using test::kClose;
using test::kScan;
using test::Fetch;
using test::HttpReply;

// Runs a server on a free port and talks to it over real connections. A test may first set
// credentials, then starts the server with a time-out and an optional reaction, and TearDown takes
// things apart in the order their threads need.
class HttpServerTest : public testing::Test {
 protected:
  // Everything a request reads is set before Start, as the program does.
  void CreateServer(std::int32_t timeout, test::ControllerStandIn::Reaction react = {}) {
    // Created here and not in the constructor, so that the test body can choose the credentials
    // and the time-out first. Reactions may use Server, as it is assigned before they are
    // attached.
    Server = std::make_unique<THTTPServer>(test::FreePort(), timeout);
    Server->SetCredentials(UserName, Password);
    Controller.Attach(*Server, std::move(react));
  }

  // The usual way in. Tests that replace the clock or OnCommand call CreateServer and then Start
  // themselves, because both must be in place before the first request.
  void StartServer(std::int32_t timeout, test::ControllerStandIn::Reaction react = {}) {
    CreateServer(timeout, std::move(react));
    Server->Start();
  }

  // googletest calls this before the fixture is destroyed, so members of a derived fixture, such
  // as the clock of CommandWait, still exist while the server shuts down.
  void TearDown() override {
    Controller.JoinLater();  // their answers need the server
    Server.reset();          // waits for requests in progress, which need the stand-in
  }

  // Blocks until the reply is there; tests that have to act while a request is waiting call it
  // through std::async.
  HttpReply Get(std::string_view target, std::string_view authorization = "") {
    return Fetch(Server->ListeningPort(), "GET", target, authorization);
  }

  // Handed to the server by CreateServer, so a test has to assign them before that. Left alone,
  // they configure an empty pair.
  std::string UserName;
  std::string Password;
  test::ControllerStandIn Controller;
  std::unique_ptr<THTTPServer> Server;
};

TEST_F(HttpServerTest, AnswerFromAnotherThreadBecomesTheBody) {
  // The reaction returns at once and the text follows from another thread 100 ms later, so it can
  // only become the body if the request really waits.
  StartServer(10, [this](const std::string& mac_address, const std::string&) {
    // Copies mac_address, since the reference is only good until the reaction returns.
    Controller.Later(100ms, [this, mac_address] {
      Server->SetResponse("{\"result\": true, \"mac\": \"" + mac_address + "\"}");
    });
  });
  const HttpReply reply = Get("/on/7A-76-19-0B-94-28");
  EXPECT_EQ(reply.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.Header("content-type"), "text/html; charset=ISO-8859-1");
  EXPECT_EQ(reply.Body, "{\"result\": true, \"mac\": \"7A-76-19-0B-94-28\"}");
  ASSERT_TRUE(Controller.AwaitCalls(2));
  EXPECT_EQ(Controller.Calls(), (std::vector<Call>{{"7A-76-19-0B-94-28", "on"}, kClose}));
}

TEST_F(HttpServerTest, LastOfSeveralAnswersIsSent) {
  // Both texts are stored before the command's hand-over ends; the second replaces the first and
  // they are not joined.
  StartServer(10, [this](const std::string&, const std::string&) {
    Server->SetResponse("first socket");
    Server->SetResponse("second socket");
  });
  EXPECT_EQ(Get("/scan").Body, "second socket");
}

TEST_F(HttpServerTest, TimeoutZeroAnswersAtOnceButStartsTheWork) {
  StartServer(0);
  for (const char* path : {"/scan", "/off/AA-BB-CC-DD-EE-FF"}) {
    EXPECT_EQ(Get(path).Body, "{\"result\": false}") << path;
  }
  // Two commands, each followed by its "close", make four calls. They are awaited because the
  // replies do not depend on the receiver having finished.
  ASSERT_TRUE(Controller.AwaitCalls(4));
  EXPECT_EQ(Controller.Calls(), (std::vector<Call>{kScan, kClose, {"AA-BB-CC-DD-EE-FF", "off"}, kClose}));
}

TEST_F(HttpServerTest, AnswerAfterTheTimeOutDoesNotLeakIntoTheNextCommand) {
  std::atomic<int> commands{0};
  // The first request gives up after 1 s and its answer comes at 1.5 s. JoinLater makes sure it
  // was stored before the second request starts, which then waits its own second and must still
  // report false. A late answer that was kept would become its body.
  StartServer(1, [&](const std::string&, const std::string&) {
    // Only the first command is answered, and too late.
    if (commands++ == 0) Controller.Later(1500ms, [this] { Server->SetResponse("{\"result\": true}"); });
  });
  EXPECT_EQ(Get("/on/AA-BB-CC-DD-EE-FF").Body, "{\"result\": false}");
  Controller.JoinLater();  // the late answer has been handed over now
  EXPECT_EQ(Get("/off/AA-BB-CC-DD-EE-FF").Body, "{\"result\": false}");
}

TEST_F(HttpServerTest, CommandsNeverOverlap) {
  // The stand-in notices a command that arrives before the previous "close".
  std::mutex state_lock;
  // Set when a command arrives and cleared after its "close" has been passed on. A command that
  // finds it set has overlapped the one before. The reaction and the wrapper below both touch it,
  // hence the lock.
  bool busy = false;
  bool overlapped = false;
  int answers = 0;
  // Not StartServer, because OnCommand is wrapped below before requests may come in. The running
  // number gives each command its own text, so a reply that reached the wrong client or two
  // clients shows up in the set.
  CreateServer(10, [&](const std::string&, const std::string&) {
    std::lock_guard<std::mutex> lock(state_lock);
    overlapped = overlapped || busy;
    busy = true;
    const std::string text = "answer " + std::to_string(++answers);
    Controller.Later(50ms, [this, text] { Server->SetResponse(text); });
  });
  const auto original = Server->OnCommand;
  Server->OnCommand = [&](const std::string& mac_address, const std::string& command) {
    original(mac_address, command);
    if (command == "close") {
      std::lock_guard<std::mutex> lock(state_lock);
      busy = false;
    }
  };
  Server->Start();

  std::vector<std::future<std::string>> bodies;
  for (int i = 0; i < 4; ++i) {
    // std::launch::async is needed here: deferred calls would run one by one inside get() and
    // could never overlap.
    bodies.push_back(std::async(std::launch::async, [this] { return Get("/scan").Body; }));
  }
  std::set<std::string> received;
  // Which client is served first is not fixed, so the bodies are collected in a set. A duplicate
  // would leave fewer than four entries and fail the comparison.
  for (auto& body : bodies) received.insert(body.get());
  EXPECT_EQ(received, (std::set<std::string>{"answer 1", "answer 2", "answer 3", "answer 4"}));
  std::lock_guard<std::mutex> lock(state_lock);
  EXPECT_FALSE(overlapped);
}

struct CommandWaitCase {
  std::int32_t Timeout;  // seconds
  std::string Path;
  std::chrono::milliseconds Wait;  // what the request asks of the clock
};

void PrintTo(const CommandWaitCase& wait, std::ostream* out) { *out << wait.Timeout << " s, " << wait.Path; }

// Adds only the parameter interface, as HttpServerTest already derives from testing::Test and
// TestWithParam would bring in a second copy.
class CommandWait : public HttpServerTest, public testing::WithParamInterface<CommandWaitCase> {
 protected:
  test::ManualClock Clock;  // outlives the server, which TearDown frees
};

// A command request asks the server's clock for one wait of Timeout seconds
// for its result, and answers {"result": false} once that has passed,
// not before; with a time-out of 0 or less it does not wait at all. A path
// that only looks like a command waits the same.
TEST_P(CommandWait, LastsTheTimeoutInWholeSeconds) {
  const CommandWaitCase& c = GetParam();
  CreateServer(c.Timeout);
  // Replaces real time, so that waits of 15 s or of weeks end as soon as the test advances the
  // clock.
  Server->Time = &Clock;
  Server->Start();
  // On its own thread, because the reply comes only after this thread has moved the clock.
  auto reply = std::async(std::launch::async, [this, &c] { return Get(c.Path); });
  // The predicate accepts whatever is asked first, so a request of another kind or length is
  // reported by the checks below and not waited past.
  const auto wait = Clock.AwaitAsked([](const test::ManualClock::Ask&) { return true; });
  ASSERT_TRUE(wait.has_value()) << "the request asked for no wait";
  EXPECT_EQ(wait->What, test::ManualClock::Kind::kWait);
  EXPECT_EQ(wait->Length, c.Wait);
  // For a length of 0 the clock is never advanced, so the reply has to come without it.
  if (wait->Length > 0ms) {
    EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout) << "answered before its wait was over";
    Clock.Advance(wait->Length);
  }
  EXPECT_EQ(reply.get().Body, "{\"result\": false}");
  // One request to the clock in total: the wait is neither cut into slices nor repeated.
  EXPECT_EQ(Clock.Asked().size(), 1u);
}

// The largest case is 2147484 s, or 2147484000 ms, just above the 2147483647 a signed 32-bit
// number holds; computed in 32 bits it would turn negative and end at once. The -3 s case must
// come out as 0 ms, not as a negative length.
INSTANTIATE_TEST_SUITE_P(Table, CommandWait,
                         testing::Values(CommandWaitCase{1, "/scan", 1000ms},
                                         CommandWaitCase{15, "/on/AA-BB-CC-DD-EE-FF", 15000ms},
                                         CommandWaitCase{2, "/onx/AA-BB-CC-DD-EE-FF", 2000ms},
                                         // Beyond what 32 bits of milliseconds hold.
                                         CommandWaitCase{2147484, "/scan", 2147484000ms},
                                         CommandWaitCase{0, "/scan", 0ms},
                                         CommandWaitCase{0, "/off/AA-BB-CC-DD-EE-FF", 0ms},
                                         CommandWaitCase{-3, "/scan", 0ms}));

TEST_F(HttpServerTest, PagesAreServedWhileACommandWaits) {
  StartServer(10);
  auto scan = std::async(std::launch::async, [this] { return Get("/scan").Body; });
  // Makes sure the scan has been handed over and is waiting before the pages are asked for;
  // otherwise they might be served before it and prove nothing.
  ASSERT_TRUE(Controller.AwaitCalls(1));
  EXPECT_EQ(Get("/").Body, HelpPage(ProgramTitle(), Server->Port, "MacAddress"));
  EXPECT_EQ(Get("/mac").Body, MacPage(ProgramTitle(), "MacAddress"));
  EXPECT_EQ(scan.wait_for(0s), std::future_status::timeout) << "the scan should still be waiting";
  // Releases the scan from the test's own thread, well before its 10 s are over.
  Server->SetResponse("done");
  EXPECT_EQ(scan.get(), "done");
}

TEST_F(HttpServerTest, PagesShowTheMacOfTheLastScan) {
  StartServer(10, [this](const std::string&, const std::string&) {
    Controller.Later(20ms, [this] {
      // Stored before the answer, because the answer releases the client, whose next page request
      // must already find the new MAC.
      Server->SetLastMacAddress("7A-76-19-0B-94-28");
      Server->SetResponse(R"({"result": true, "ip": "10.0.0.2", "mac": "7A-76-19-0B-94-28", "state": "off"})");
    });
  });
  EXPECT_EQ(Get("/").Body, HelpPage(ProgramTitle(), Server->Port, "MacAddress"));
  EXPECT_EQ(Get("/scan").Body, R"({"result": true, "ip": "10.0.0.2", "mac": "7A-76-19-0B-94-28", "state": "off"})");
  const HttpReply help = Get("/");
  EXPECT_EQ(help.Body, HelpPage(ProgramTitle(), Server->Port, "7A-76-19-0B-94-28"));
  // The closing quote ties the match to the href, which is what a user would click.
  EXPECT_NE(help.Body.find("http://localhost:" + std::to_string(Server->Port) + "/on/7A-76-19-0B-94-28\""),
            std::string::npos);
  // "/mac" wins over "/scan" in the same path, so this shows the page and starts no second scan.
  EXPECT_EQ(Get("/scan/mac").Body, MacPage(ProgramTitle(), "7A-76-19-0B-94-28"));
}

TEST_F(HttpServerTest, HeadRunsTheCommandAndSendsOnlyTheHeaders) {
  StartServer(10, [this](const std::string&, const std::string&) { Server->SetResponse("{\"result\": true}"); });
  const HttpReply reply = Fetch(Server->ListeningPort(), "HEAD", "/on/AA-BB-CC-DD-EE-FF");
  EXPECT_EQ(reply.StatusLine, "HTTP/1.1 200 OK");
  // The length of {"result": true}, the body a GET would have received, although none is sent.
  EXPECT_EQ(reply.Header("content-length"), "16");
  EXPECT_EQ(reply.Body, "");
  ASSERT_TRUE(Controller.AwaitCalls(2));
  EXPECT_EQ(Controller.Calls(), (std::vector<Call>{{"AA-BB-CC-DD-EE-FF", "on"}, kClose}));
}

TEST_F(HttpServerTest, OtherMethodsNeedNoCredentialsAndRunNothing) {
  // Credentials are configured to show that these methods are answered without them: no 401, no
  // body and no call to the receiver, even for "/scan".
  UserName = "user";
  Password = "secret";
  StartServer(0);
  for (const char* method : {"PUT", "DELETE"}) {
    const HttpReply reply = Fetch(Server->ListeningPort(), method, "/scan");
    EXPECT_EQ(reply.StatusLine, "HTTP/1.1 200 OK") << method;
    EXPECT_EQ(reply.Header("content-length"), "0") << method;
    EXPECT_FALSE(reply.Header("content-type").has_value()) << method;
  }
  EXPECT_TRUE(Controller.Calls().empty());
}

TEST_F(HttpServerTest, RefusalIsTheSmallUnauthorizedPage) {
  UserName = "user";
  Password = "secret";
  StartServer(0);
  // Read as raw bytes, so that the order and spelling of the headers are checked too. Only the
  // value of Date is masked, as it changes with each run. The 49 in Content-Length is the size of
  // the one-line page at the end.
  const test::RawReply raw = test::SendRaw(Server->ListeningPort(), test::RequestText("GET", "/scan"));
  EXPECT_EQ(test::ReplaceEvery(raw.Bytes, "Date: [^\r]*\r\n", "Date: *\r\n"),
            "HTTP/1.1 401 Unauthorized\r\n"
            "Connection: close\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 49\r\n"
            "Date: *\r\n"
            "WWW-Authenticate: Basic realm=\"TavroCtl\"\r\n"
            "\r\n"
            "<HTML><BODY><B>401 Unauthorized</B></BODY></HTML>");
  EXPECT_TRUE(raw.Closed);
  EXPECT_TRUE(Controller.Calls().empty());
}

struct WireAuthCase {
  const char* Name;
  // The complete header value, scheme included.
  std::string Authorization;
  int Status;  // 0: the connection is closed without a response
};

void PrintTo(const WireAuthCase& c, std::ostream* out) { *out << c.Name; }

class HttpServerAuthTest : public HttpServerTest, public testing::WithParamInterface<WireAuthCase> {};

TEST_P(HttpServerAuthTest, CredentialsAsClientsSendThem) {
  // The space and the extra colons are deliberate: only the first colon separates user and
  // password, so "user name:pa:ss:word" gives the password "pa:ss:word".
  UserName = "user name";
  Password = "pa:ss:word";
  StartServer(0);
  const test::RawReply raw =
      test::SendRaw(Server->ListeningPort(), test::RequestText("GET", "/", GetParam().Authorization), 10s);
  EXPECT_TRUE(raw.Closed);
  if (GetParam().Status == 0) {
    EXPECT_EQ(raw.Bytes, "");
  } else {
    EXPECT_EQ(test::ParseExpectingHead(raw.Bytes).Status, GetParam().Status);
  }
}

// substr(6) drops "Basic " so that the same encoded pair can follow the scheme in another case.
// Undecodable text after "Basic" still gets a 401, while a different scheme ends the connection
// with no response at all.
INSTANTIATE_TEST_SUITE_P(
    Headers, HttpServerAuthTest,
    testing::Values(WireAuthCase{"Right", test::BasicAuthorization("user name:pa:ss:word"), 200},
                    WireAuthCase{"LowerCaseScheme", "basic " + test::BasicAuthorization("user name:pa:ss:word").substr(6), 200},
                    WireAuthCase{"UpperCaseScheme", "BASIC " + test::BasicAuthorization("user name:pa:ss:word").substr(6), 200},
                    WireAuthCase{"PasswordCutAtAColon", test::BasicAuthorization("user name:pa"), 401},
                    WireAuthCase{"WrongUser", test::BasicAuthorization("user:pa:ss:word"), 401},
                    WireAuthCase{"Missing", "", 401},
                    WireAuthCase{"NotBase64", "Basic ###", 401},
                    WireAuthCase{"OtherScheme", "Bearer dXNlciBuYW1l", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(HttpServerTest, NoCredentialsConfiguredRefusesAPresentedPair) {
  StartServer(0);
  EXPECT_EQ(Get("/", test::BasicAuthorization("a:b")).Status, 401);
  // A lone colon means an empty user and an empty password, which equals the pair of a server with
  // nothing configured.
  EXPECT_EQ(Get("/", test::BasicAuthorization(":")).Status, 200);
  EXPECT_EQ(Get("/").Status, 200);
}

TEST_F(HttpServerTest, QueryStringIsIgnoredAndEscapesAreNotDecoded) {
  StartServer(0);
  // Only the recorded call matters here: it must hold the MAC without "?x=1". In the next request
  // "%3A" stays as written, so the field has no ":" and hands over just "close", which makes three
  // calls.
  Get("/on/AA:BB:CC:DD:EE:FF?x=1");
  EXPECT_EQ(Get("/on/AA%3ABB%3ACC%3ADD%3AEE%3AFF").Body, "Invalid MacAddress!");
  ASSERT_TRUE(Controller.AwaitCalls(3));
  EXPECT_EQ(Controller.Calls(), (std::vector<Call>{{"AA:BB:CC:DD:EE:FF", "on"}, kClose, kClose}));
}

TEST_F(HttpServerTest, ReceiverErrorIs500AndTheNextCommandRuns) {
  StartServer(10, [this](const std::string& mac_address, const std::string& command) {
    // The first three characters of "<b>-x" are "<b>", which must arrive escaped. The hyphen is
    // there to get the field past the MAC check and to the receiver.
    if (command == "on") throw std::runtime_error("\"$" + mac_address.substr(0, 3) + "\" is an invalid integer");
    Server->SetResponse("scanned");
  });
  const HttpReply failed = Get("/on/<b>-x");
  EXPECT_EQ(failed.StatusLine, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(failed.Header("content-type"), "text/html; charset=ISO-8859-1");
  EXPECT_EQ(failed.Body, "\"$&lt;b&gt;\" is an invalid integer");
  EXPECT_EQ(Get("/scan").Body, "scanned");
}

TEST_F(HttpServerTest, ClientThatLeavesStillHasItsCommandClosedAndFreesTheNextCommand) {
  std::atomic<int> commands{0};
  StartServer(10, [&](const std::string&, const std::string&) {
    // Leaves the first command unanswered, so that it is still waiting when its client goes away.
    if (commands++ > 0) Server->SetResponse("next");
  });
  {
    test::ClientConnection leaving;
    leaving.Connect(Server->ListeningPort());
    leaving.Send(test::RequestText("GET", "/scan"));
    // The connection may be reset only once the command has been handed over; earlier, the request
    // might never start one.
    ASSERT_TRUE(Controller.AwaitCalls(1));
    leaving.Leave(test::HangUp::kReset);
  }
  // The answer now fails to reach the client; "close" still ends the command.
  Server->SetResponse("for nobody");
  // Gets its own text and not "for nobody", which belonged to the abandoned command.
  EXPECT_EQ(Get("/scan").Body, "next");
  ASSERT_TRUE(Controller.AwaitCalls(4));
  EXPECT_EQ(Controller.Calls(), (std::vector<Call>{kScan, kClose, kScan, kClose}));
}

TEST_F(HttpServerTest, PortInUseFailsWithTheBindMessage) {
  StartServer(0);
  // Takes the first server's port but does not claim it yet; the error is expected from Start, so
  // construction stays outside the try block.
  THTTPServer second(Server->Port, 0);
  try {
    second.Start();
    FAIL() << "a second server took the same port";
  } catch (const net::BindError& error) {
    EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
  }
}

}  // namespace
}  // namespace tavro
