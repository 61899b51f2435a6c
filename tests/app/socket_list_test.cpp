// Socket lists with the controller in this process, on a clock that the test
// moves, inside a private lab: -s --all ends at the first step once two
// seconds have passed since its scan began (two query rounds), or at the
// time-out if that comes first; GET /sockets is answered at the first step
// of the main loop once its two seconds have passed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "httpd/result_text.h"
#include "tests/app/controller_run.h"
#include "tests/support/http_client/fetch.h"
#include "tests/support/simulator.h"

namespace tavro::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kListHttpPort = 8080;

// The controller in a lab with three sockets.
class SocketListTest : public ControllerLabTest {
 protected:
  SocketListTest() : ControllerLabTest(3) {}
};

struct CollectionEndCase {
  std::string Name;
  std::string Timeout;            // the value of --timeout
  std::chrono::milliseconds End;  // the clock's time at the step that ends the run
};

void PrintTo(const CollectionEndCase& end, std::ostream* out) { *out << "--timeout=" << end.Timeout; }

class CollectionEnd : public SocketListTest, public ::testing::WithParamInterface<CollectionEndCase> {};

// Every step pauses 500 ms; the run ends without a pause at the step where
// the collection's two seconds are over, or where more whole seconds than
// the time-out have passed, whichever comes first; until then the scan asks
// again every second. The sockets' answers come from another port, so none
// is taken: answers arrive in real time, which this clock does not wait for
// (the end-to-end tests read the lines of real answers).
TEST_P(CollectionEnd, EndsTheRunAfterTwoRoundsOrAtTheTimeout) {
  std::vector<std::unique_ptr<Simulator>> sockets;
  for (int i = 0; i < Lab->SocketCount(); ++i) {
    sockets.push_back(std::make_unique<Simulator>(*Lab, i, std::vector<std::string>{"--reply-port", "10001"}));
  }
  ControllerRun run({"-q", "-s", "--all", "--timeout=" + GetParam().Timeout});
  run.Start();
  std::size_t rounds = 0;
  while (const auto pause = run.AwaitStepPause()) {
    ASSERT_EQ(pause->Length, 500ms) << "the step at " << pause->At.count() << " ms";
    if (pause->At % 1000ms == 0ms) {
      // The scan's query of this second goes out, and its wait for the next
      // one begins, before the time moves on.
      const auto query_wait = run.Clock().AwaitAsked([&](const ManualClock::Ask& ask) {
        return ask.What == ManualClock::Kind::kWait && ask.Length == 1000ms && ask.At == pause->At;
      });
      ASSERT_TRUE(query_wait.has_value()) << "no query at " << pause->At.count() << " ms";
      ++rounds;
    }
    run.Clock().Advance(pause->Length);
  }
  ASSERT_TRUE(run.Ended()) << "the main loop is stuck";
  EXPECT_EQ(run.Error(), "");
  EXPECT_EQ(run.Clock().Elapsed(), GetParam().End);
  // A round at each whole second before the end; a run that ends at its
  // first step still sends its first query.
  EXPECT_EQ(rounds, static_cast<std::size_t>((GetParam().End + 999ms) / 1000ms));
  const std::size_t queries = std::max<std::size_t>(1, rounds);
  for (const auto& socket : sockets) {
    EXPECT_GE(socket->WaitForReceived("qa", queries, 30s).size(), queries) << socket->Address();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CollectionEnd,
                         ::testing::Values(CollectionEndCase{"Default", "15", 2000ms},
                                           CollectionEndCase{"Zero", "0", 1000ms},
                                           CollectionEndCase{"One", "1", 2000ms},
                                           CollectionEndCase{"Three", "3", 2000ms},
                                           CollectionEndCase{"Negative", "-1", 0ms}),
                         [](const ::testing::TestParamInfo<CollectionEndCase>& info) { return info.param.Name; });

// Nothing answers the scan (the socket answers from another port), so the
// answer is the empty list, from the main loop's step once two seconds have
// passed, long before the request's time-out of 15 s. (A request whose
// time-out comes first answers with what has been stored so far: the
// server's tests show that, the end-to-end tests the list it gives.)
TEST_F(SocketListTest, ListIsAnsweredAfterTwoSecondsNotAtTheTimeout) {
  Simulator socket(*Lab, 0, {"--reply-port", "10001"});
  ControllerRun run({"-q", "-l", std::to_string(kListHttpPort)});
  run.Start();
  ASSERT_TRUE(run.AwaitStepPause()) << "the HTTP mode did not start: " << run.Error();
  std::future<HttpReply> reply =
      std::async(std::launch::async, [] { return Fetch(kListHttpPort, "GET", "/sockets"); });
  // The workers wait a second each; the command waits 15.
  ASSERT_TRUE(run.Clock().AwaitAsked([](const ManualClock::Ask& ask) {
    return ask.What == ManualClock::Kind::kWait && ask.Length == 15s;
  })) << "the command did not wait for its result";
  while (run.Clock().Elapsed() < 2000ms) {
    // No answer can go out before its time; looked at once per step.
    EXPECT_NE(reply.wait_for(0s), std::future_status::ready) << "answered at " << run.Clock().Elapsed().count();
    run.Clock().Advance(500ms);
    ASSERT_TRUE(run.AwaitStepPause()) << "the main loop ended";
  }
  ASSERT_EQ(reply.wait_for(30s), std::future_status::ready) << "no answer after the step at 2 s";
  EXPECT_EQ(reply.get().Body, kNoSockets);
  EXPECT_FALSE(socket.WaitForReceived("qa", 1, 30s).empty()) << "no scan ran";
}

}  // namespace
}  // namespace tavro::test
