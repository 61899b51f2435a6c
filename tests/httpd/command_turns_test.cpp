// Commands take turns: while one runs, the others wait in the order they
// came, each is handed over and answered in its turn, and beyond the queue's
// depth a command is refused at once. Through the request handler, so that
// the order of arrival is the order of the calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "httpd/http_server.h"
#include "tests/httpd/controller_stand_in.h"
#include "tests/support/recording_exchange.h"

namespace tavro {
namespace {

using test::Call;
using test::kClose;
using test::kScan;

// A MAC text of its own for command `number`.
std::string MacNumber(int number) {
  char text[18];
  std::snprintf(text, sizeof text, "AA-BB-CC-DD-EE-%02X", number);
  return text;
}

// A server whose stand-in leaves the first command waiting for the test's
// answer and answers every later one at once, naming it.
class CommandTurns : public testing::Test {
 protected:
  CommandTurns() : Server(0, kTimeout) {
    Controller.Attach(Server, [this](const std::string& mac_address, const std::string& command) {
      if (Controller.Calls().size() > 1) Server.SetResponse("answer to " + command + " " + mac_address);
    });
    Server.Start();
  }

  // The request for `path` arrives; its response goes to a record of its own.
  test::ResponseRecord& Arrive(const std::string& path) {
    Records.emplace_back();
    Server.OnCommandGet(Records.back().Exchange(path));
    return Records.back();
  }

  static constexpr std::int32_t kTimeout = 30;
  // The server goes first: its thread may still be handing "close" over.
  test::ControllerStandIn Controller;
  THTTPServer Server;
  std::deque<test::ResponseRecord> Records;
};

TEST_F(CommandTurns, CommandsWaitingBehindOneInProgressRunInArrivalOrderAndAreEachAnswered) {
  test::ResponseRecord& first = Arrive("/on/" + MacNumber(0));
  ASSERT_TRUE(Controller.AwaitCalls(1)) << "the first command was not handed over";
  test::ResponseRecord& second = Arrive("/off/" + MacNumber(1));
  test::ResponseRecord& third = Arrive("/scan");
  test::ResponseRecord& fourth = Arrive("/on/" + MacNumber(2));
  EXPECT_EQ(Server.CommandsWaiting(), 3u);
  EXPECT_EQ(Controller.Calls().size(), 1u) << "a command ran beside the one in progress";
  EXPECT_TRUE(second.Responses().empty());

  Server.SetResponse("answer to the first");
  const std::vector<std::pair<test::ResponseRecord*, std::string>> expected = {
      {&first, "answer to the first"},
      {&second, "answer to off " + MacNumber(1)},
      {&third, "answer to scan "},
      {&fourth, "answer to on " + MacNumber(2)}};
  for (const auto& [record, body] : expected) {
    ASSERT_TRUE(record->AwaitResponses(1)) << "no answer for the command answered with \"" << body << "\"";
    ASSERT_EQ(record->Responses().size(), 1u);
    EXPECT_EQ(record->Responses()[0].Status, 200);
    EXPECT_EQ(record->Responses()[0].Body, body);
  }
  ASSERT_TRUE(Controller.AwaitCalls(8));
  EXPECT_EQ(Controller.Calls(), (std::vector<Call>{{MacNumber(0), "on"}, kClose, {MacNumber(1), "off"}, kClose,
                                                   kScan, kClose, {MacNumber(2), "on"}, kClose}));

  // Once they have all ended, the server waits for the next command, and
  // runs it when it comes.
  test::ResponseRecord& fifth = Arrive("/off/" + MacNumber(3));
  ASSERT_TRUE(fifth.AwaitResponses(1)) << "a command that came to an idle server did not run";
  EXPECT_EQ(fifth.Responses()[0].Body, "answer to off " + MacNumber(3));
}

TEST_F(CommandTurns, BeyondTheDepthACommandIsRefusedAtOnceAndNeverHandedOver) {
  test::ResponseRecord& running = Arrive("/on/" + MacNumber(0));
  ASSERT_TRUE(Controller.AwaitCalls(1));
  const int depth = static_cast<int>(THTTPServer::kMaxWaitingCommands);
  for (int i = 1; i <= depth; ++i) Arrive("/on/" + MacNumber(i));
  EXPECT_EQ(Server.CommandsWaiting(), THTTPServer::kMaxWaitingCommands);

  for (const std::string& path : {"/on/" + MacNumber(depth + 1), std::string("/scan")}) {
    const test::ResponseRecord& refused = Arrive(path);
    // Answered during the request's own call, without waiting for a turn.
    ASSERT_EQ(refused.Responses().size(), 1u) << path;
    const net::HttpResponse response = refused.Responses()[0];
    EXPECT_EQ(response.Status, 503) << path;
    EXPECT_EQ(response.RetryAfter, std::to_string(kTimeout)) << path;
    EXPECT_EQ(response.Body, "<HTML><BODY><B>503 Service Unavailable</B></BODY></HTML>") << path;
  }
  // Pages are still served at once.
  EXPECT_EQ(Arrive("/").Responses().size(), 1u);

  Server.SetResponse("answer to the first");
  ASSERT_TRUE(running.AwaitResponses(1));
  ASSERT_TRUE(Records[static_cast<std::size_t>(depth)].AwaitResponses(1)) << "the last command that waited";
  ASSERT_TRUE(Controller.AwaitCalls(2 * (static_cast<std::size_t>(depth) + 1)));
  std::vector<Call> handed_over;
  for (const Call& call : Controller.Calls()) {
    if (call != kClose) handed_over.push_back(call);
  }
  std::vector<Call> expected;
  for (int i = 0; i <= depth; ++i) expected.emplace_back(MacNumber(i), "on");
  EXPECT_EQ(handed_over, expected) << "a refused command was handed over, or a waiting one was lost";
}

}  // namespace
}  // namespace tavro
