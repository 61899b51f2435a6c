/*
 * Drives a SimulatedSocket without any network: each test builds a request, hands it to Answer and
 * looks at the Response, which holds the datagrams to send back in order and a summary. The socket
 * keeps its state between calls, so the order of requests within a test matters. The later tests
 * turn on the fault options one by one, then check random drops and the order of broken datagrams.
 */
#include "tools/s20sim/simulated_socket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavro::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Equal to the default Mac of Options, so a socket made from unchanged Options takes requests for
// this address as its own.
const MacAddress kMac = {0x7A, 0x76, 0x19, 0x0B, 0x94, 0x28};

Bytes Scan() { return BuildScan(); }
Bytes Discover(const MacAddress& mac = kMac) { return BuildDiscover(mac); }
Bytes Subscribe() { return BuildSubscribe(kMac); }
Bytes Control(int state, const MacAddress& mac = kMac) { return BuildControl(mac, state); }

// The two-letter code at bytes 4 and 5. The datagram must have at least six bytes; the length is
// not checked here.
std::string CodeOf(const Bytes& datagram) { return {static_cast<char>(datagram[4]), static_cast<char>(datagram[5])}; }

TEST(SimulatedSocket, ScanAnswerCarriesTheMacAtBytes7To12AndTheStateLast) {
  Options options;
  options.State = 1;
  SimulatedSocket socket(options);
  const Response response = socket.Answer(Scan());
  ASSERT_THAT(response.Datagrams, SizeIs(1));
  const Bytes& answer = response.Datagrams[0];
  ASSERT_EQ(answer.size(), 42u);
  EXPECT_EQ(CodeOf(answer), "qa");
  // Bytes 2 and 3 hold the datagram's whole length, high byte first: 0 * 256 + 42 = 42.
  EXPECT_EQ(answer[2] * 256 + answer[3], 42);
  EXPECT_EQ(Bytes(answer.begin() + 7, answer.begin() + 13), Bytes(kMac.begin(), kMac.end()));
  EXPECT_EQ(answer.back(), 1);
}

TEST(SimulatedSocket, AnswersDiscoveryAndSubscriptionOnlyForItsOwnMac) {
  SimulatedSocket socket{Options{}};
  EXPECT_THAT(socket.Answer(Discover({0x11, 0x22, 0x33, 0x44, 0x55, 0x66})).Datagrams, IsEmpty());
  const Response discovered = socket.Answer(Discover());
  ASSERT_THAT(discovered.Datagrams, SizeIs(1));
  EXPECT_EQ(CodeOf(discovered.Datagrams[0]), "qg");
  const Response subscribed = socket.Answer(Subscribe());
  ASSERT_THAT(subscribed.Datagrams, SizeIs(1));
  EXPECT_EQ(CodeOf(subscribed.Datagrams[0]), "cl");
}

TEST(SimulatedSocket, ControlSwitchesToByte22AndReportsTheNewState) {
  SimulatedSocket socket{Options{}};
  // The socket starts at 0, so each of the three requests is a real change, and the last leaves it
  // at 1. The request for another Mac below asks for 0, so obeying it would show in the state.
  for (const int state : {1, 0, 1}) {
    const Response response = socket.Answer(Control(state));
    ASSERT_THAT(response.Datagrams, SizeIs(1));
    EXPECT_EQ(CodeOf(response.Datagrams[0]), "dc");
    EXPECT_EQ(response.Datagrams[0].back(), state);
    EXPECT_EQ(socket.State(), state);
  }
  EXPECT_THAT(socket.Answer(Control(0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66})).Datagrams, IsEmpty());
  EXPECT_EQ(socket.State(), 1);
}

TEST(SimulatedSocket, IgnoresWhatItCannotRead) {
  SimulatedSocket socket{Options{}};
  const Bytes control = Control(1);
  // The first 22 bytes are indexes 0 to 21, so byte 22, the state to switch to, is just cut off.
  const Bytes control_without_state(control.begin(), control.begin() + 22);
  // An empty request, one that ends inside the two-letter code, one with its code in upper case,
  // and the control request without its state.
  for (const Bytes& request : {Bytes{}, Bytes{'h', 'd', 0, 6, 'q'}, Bytes{'h', 'd', 0, 6, 'Q', 'A'},
                               control_without_state}) {
    EXPECT_THAT(socket.Answer(request).Datagrams, IsEmpty()) << request.size() << " bytes";
  }
  EXPECT_EQ(socket.State(), 0);
}

// Each fault option and what it must change.
TEST(SimulatedSocket, FaultOptions) {
  Options no_dc;
  no_dc.NoControlAnswer = true;
  SimulatedSocket silent_switch(no_dc);
  // The request is not merely left unanswered: the state stays 0 as well.
  EXPECT_THAT(silent_switch.Answer(Control(1)).Datagrams, IsEmpty());
  EXPECT_EQ(silent_switch.State(), 0);

  Options fixed;
  // 7 is neither of the states a control request sets here, so seeing it in an answer proves that
  // it came from FixedState.
  fixed.FixedState = 7;
  SimulatedSocket stuck(fixed);
  EXPECT_EQ(stuck.Answer(Control(1)).Datagrams.at(0).back(), 7);
  EXPECT_EQ(stuck.Answer(Scan()).Datagrams.at(0).back(), 7);

  Options feedback;
  feedback.Feedback = true;
  SimulatedSocket chatty(feedback);
  const Response switched = chatty.Answer(Control(1));
  ASSERT_THAT(switched.Datagrams, SizeIs(2));
  EXPECT_EQ(CodeOf(switched.Datagrams[0]), "dc");
  EXPECT_EQ(CodeOf(switched.Datagrams[1]), "sf");

  Options after_discover;
  after_discover.SilentAfterDiscover = true;
  SimulatedSocket shy(after_discover);
  // A scan does not set off the silence. The first discovery is still answered, and after it scans
  // and discoveries alike get nothing.
  EXPECT_THAT(shy.Answer(Scan()).Datagrams, SizeIs(1));
  EXPECT_THAT(shy.Answer(Discover()).Datagrams, SizeIs(1));
  EXPECT_THAT(shy.Answer(Scan()).Datagrams, IsEmpty());
  EXPECT_THAT(shy.Answer(Discover()).Datagrams, IsEmpty());

  Options drop_all;
  // At 100 percent the outcome does not hang on the random numbers, so one request is enough.
  drop_all.DropPercent = 100;
  SimulatedSocket deaf(drop_all);
  EXPECT_EQ(deaf.Answer(Scan()).Summary, "dropped");
}

TEST(SimulatedSocket, DropsAboutTheShareAskedForAndTheSameWithTheSameSeed) {
  Options options;
  options.DropPercent = 30;
  options.Seed = 42;
  SimulatedSocket first(options);
  SimulatedSocket second(options);
  int dropped = 0;
  // Both sockets get the same requests in step, so with equal seeds they must drop the same ones.
  // 30 percent of 1000 is 300; with independent draws the standard deviation is about 14.5, so the
  // limits of 200 and 400 leave wide room for another random sequence.
  for (int i = 0; i < 1000; ++i) {
    const bool first_dropped = first.Answer(Scan()).Datagrams.empty();
    EXPECT_EQ(second.Answer(Scan()).Datagrams.empty(), first_dropped);
    dropped += first_dropped ? 1 : 0;
  }
  EXPECT_GT(dropped, 200);
  EXPECT_LT(dropped, 400);
}

std::vector<std::size_t> SizesOf(const std::vector<Bytes>& datagrams) {
  std::vector<std::size_t> sizes;
  for (const Bytes& datagram : datagrams) sizes.push_back(datagram.size());
  return sizes;
}

// Each fault alone and both together: the broken datagrams come first, then
// the oversized one, then the answer.
TEST(SimulatedSocket, BrokenDatagramsComeBeforeTheAnswer) {
  struct Case {
    bool malformed;
    bool oversized;
    std::vector<std::size_t> sizes;
  };
  // The sizes alone tell the datagrams apart: 0, 3, 12 and 23 are the broken ones, 42 is the scan
  // answer, and 65507 is the largest UDP payload over IPv4 (65535 less 20 bytes of IP header and 8
  // of UDP header).
  for (const Case& c : {Case{true, false, {0u, 3u, 12u, 23u, 42u}}, Case{false, true, {65507u, 42u}},
                        Case{true, true, {0u, 3u, 12u, 23u, 65507u, 42u}}, Case{false, false, {42u}}}) {
    Options options;
    options.Malformed = c.malformed;
    options.Oversized = c.oversized;
    SimulatedSocket socket(options);
    EXPECT_THAT(SizesOf(socket.Answer(Scan()).Datagrams), ElementsAreArray(c.sizes))
        << "malformed " << c.malformed << ", oversized " << c.oversized;
  }
  EXPECT_EQ(OversizedDatagram()[4], 'Q');
  EXPECT_EQ(OversizedDatagram()[5], 'A');
}

}  // namespace
}  // namespace tavro::sim
