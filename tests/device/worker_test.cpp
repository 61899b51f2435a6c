// The device worker against simulated sockets, inside a private lab network.
#include "device/tavro.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "fuzz/tavro_test_access.h"
#include "net/bind_error.h"
#include "net/udp_sender.h"
#include "tests/support/eventually.h"
#include "tests/support/manual_clock.h"
#include "tests/support/simulator.h"
#include "tests/support/test_lab.h"
#include "tests/support/worker_events.h"

namespace tavro {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::LoggedDatagram;
using test::ManualClock;
using test::Simulator;
using test::TestLab;
using ::testing::AnyOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;

constexpr std::int32_t kPort = 10000;
constexpr const char* kMac = "7A-76-19-0B-94-28";
constexpr const char* kScanBytes = "68 64 00 06 71 61";
constexpr const char* kDiscoverBytes = "68 64 00 12 71 67 7A 76 19 0B 94 28 20 20 20 20 20 20";
constexpr const char* kSubscribeBytes =
    "68 64 00 1E 63 6C 7A 76 19 0B 94 28 20 20 20 20 20 20 28 94 0B 19 76 7A 20 20 20 20 20 20";
constexpr const char* kControlOnBytes = "68 64 00 17 64 63 7A 76 19 0B 94 28 20 20 20 20 20 20 00 00 00 00 01";
constexpr const char* kControlOffBytes = "68 64 00 17 64 63 7A 76 19 0B 94 28 20 20 20 20 20 20 00 00 00 00 00";

using Event = test::WorkerEvent;

// Holds a worker the way the controller does: calls into it and the
// OnDestroy handler share one lock, and nothing touches it after OnDestroy.
// The worker runs on `clock`, or on the system's.
class WorkerHolder {
 public:
  WorkerHolder(const std::string& mac, std::int32_t port, Clock* clock = nullptr) : Worker(TTavro::Create(mac, port)) {
    if (clock != nullptr) Worker->Time = clock;
    test::RecordWorkerEvents(*Worker, [this](Event event) { Record(std::move(event)); });
    Worker->OnDestroy = [this](TTavro* sender) {
      {
        std::lock_guard<std::mutex> lock(WorkerLock);
        if (sender == Worker) Worker = nullptr;
      }
      // Last: a waiter may free this holder as soon as it sees the count.
      std::lock_guard<std::mutex> lock(EventLock);
      ++Destroys;
      Changed.notify_all();
    };
  }

  // A started worker is stopped and awaited, so no event reaches a holder
  // that is gone. A worker never started stays parked, as it would anywhere.
  ~WorkerHolder() {
    if (!Started) return;
    Stop();
    if (!WaitDestroyed(seconds(10))) {
      ADD_FAILURE() << "the worker did not end";
      std::abort();
    }
  }

  void Start() {
    Started = true;
    WithWorker([](TTavro& worker) { worker.Start(); });
  }
  void Stop() { WithWorker([](TTavro& worker) { worker.Stop(); }); }
  void Terminate() { WithWorker([](TTavro& worker) { worker.Terminate(); }); }
  void TurnOn() { WithWorker([](TTavro& worker) { worker.TurnOn(); }); }
  void TurnOff() { WithWorker([](TTavro& worker) { worker.TurnOff(); }); }

  bool WaitDestroyed(milliseconds timeout) {
    std::unique_lock<std::mutex> lock(EventLock);
    return Changed.wait_for(lock, timeout, [this] { return Destroys > 0; });
  }
  int DestroyCount() {
    std::lock_guard<std::mutex> lock(EventLock);
    return Destroys;
  }

  // The events of `kind` once there are `count` of them, or all there are
  // after `timeout`.
  std::vector<Event> WaitFor(const std::string& kind, std::size_t count, milliseconds timeout = seconds(5)) {
    std::unique_lock<std::mutex> lock(EventLock);
    Changed.wait_for(lock, timeout, [&] { return OfKind(kind).size() >= count; });
    return OfKind(kind);
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(EventLock);
    return Recorded;
  }

  // Runs `call` on the worker unless it has raised OnDestroy.
  template <typename Call>
  void WithWorker(Call call) {
    std::lock_guard<std::mutex> lock(WorkerLock);
    if (Worker != nullptr) call(*Worker);
  }

 private:

  void Record(Event event) {
    std::lock_guard<std::mutex> lock(EventLock);
    Recorded.push_back(std::move(event));
    Changed.notify_all();
  }

  std::vector<Event> OfKind(const std::string& kind) const {  // EventLock held
    std::vector<Event> events;
    for (const Event& event : Recorded) {
      if (event.Kind == kind) events.push_back(event);
    }
    return events;
  }

  std::mutex WorkerLock;  // guards Worker
  TTavro* Worker;         // cleared by OnDestroy
  bool Started = false;   // test thread only
  std::mutex EventLock;   // guards Recorded and Destroys
  std::condition_variable Changed;
  std::vector<Event> Recorded;
  int Destroys = 0;
};

std::vector<std::string> HexOf(const std::vector<LoggedDatagram>& datagrams) {
  std::vector<std::string> hex;
  for (const LoggedDatagram& datagram : datagrams) hex.push_back(datagram.Hex());
  return hex;
}

// Every test runs in the host namespace of a lab; the worker's threads start
// there.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { UseLab(1); }
  void UseLab(int sockets) {
    Lab.reset();
    Lab = std::make_unique<TestLab>(sockets);
    Lab->EnterHost();
  }
  std::unique_ptr<TestLab> Lab;
};

// Every answer to the worker's scans is reported, with the socket's address,
// MAC text and state; the worker sends nothing but scans. Its rhythm is
// checked on a clock of the test's own (WorkerRhythm).
TEST_F(WorkerTest, ScanWorkerReportsEachAnswerAndSendsOnlyScans) {
  Simulator socket(*Lab, 0, {"--state", "1"});
  {
    WorkerHolder worker("", kPort);
    worker.Start();
    const std::vector<Event> scanned = worker.WaitFor("scanned", 3, seconds(30));
    worker.Stop();
    ASSERT_TRUE(worker.WaitDestroyed(seconds(10)));
    EXPECT_GE(scanned.size(), 3u);
    EXPECT_THAT(worker.Events(), Each(Field(&Event::Address, Lab->SocketAddress(0))));
    EXPECT_THAT(worker.Events(), Each(Field(&Event::Mac, kMac)));
    EXPECT_THAT(worker.Events(), Each(Field(&Event::State, 1)));
  }
  const std::vector<LoggedDatagram> sent = socket.Received();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_THAT(HexOf(sent), Each(std::string(kScanBytes)));
  EXPECT_THAT(sent, Each(Field(&LoggedDatagram::SourceAddress, Lab->HostAddress())));
}

struct RhythmCase {
  std::string Name;
  std::string Mac;    // of the worker
  std::string Code;   // of its query
  std::string Bytes;  // of its query
};

void PrintTo(const RhythmCase& rhythm, std::ostream* out) { *out << rhythm.Name; }

class WorkerRhythm : public WorkerTest, public ::testing::WithParamInterface<RhythmCase> {};

// The first query goes out at once. Then the worker asks its clock for a wait
// of 1000 ms before each next query, and sends exactly one query each time
// such a wait ends. Stop ends the wait at once, before the clock has moved,
// and nothing more is sent. The socket answers scans, but no discovery of
// this MAC address, so a one-socket worker keeps asking.
TEST_P(WorkerRhythm, OneQueryAtOnceThenOneAfterEachWaitOfASecond) {
  const RhythmCase& rhythm = GetParam();
  Simulator socket(*Lab, 0, {"--mac", "11-22-33-44-55-66"});
  ManualClock clock;
  WorkerHolder worker(rhythm.Mac, kPort, &clock);
  worker.Start();
  constexpr std::size_t kRounds = 3;
  std::uint64_t last_wait = 0;
  for (std::size_t round = 1; round <= kRounds; ++round) {
    const auto wait = clock.AwaitWaiting([&](const ManualClock::Ask& ask) { return ask.Number > last_wait; });
    ASSERT_TRUE(wait.has_value()) << "the worker asked for no wait after query " << round;
    EXPECT_EQ(wait->What, ManualClock::Kind::kWait);
    EXPECT_EQ(socket.WaitForReceived(rhythm.Code, round, seconds(30)).size(), round)
        << "one query before each wait, and none while it lasts";
    ASSERT_EQ(wait->Length, milliseconds(1000)) << "the wait between two queries";
    last_wait = wait->Number;
    if (round < kRounds) clock.Advance(wait->Length);
  }
  worker.Stop();
  ASSERT_TRUE(worker.WaitDestroyed(ManualClock::kPatience)) << "Stop did not end the wait";
  EXPECT_EQ(clock.Elapsed(), milliseconds(1000 * (kRounds - 1)));
  EXPECT_EQ(clock.Asked().size(), kRounds);
  const std::vector<LoggedDatagram> sent = socket.Received();
  EXPECT_THAT(HexOf(sent), ElementsAre(rhythm.Bytes, rhythm.Bytes, rhythm.Bytes));
}

INSTANTIATE_TEST_SUITE_P(Table, WorkerRhythm,
                         ::testing::Values(RhythmCase{"Scan", "", "qa", kScanBytes},
                                           RhythmCase{"UnansweredDiscovery", kMac, "qg", kDiscoverBytes}),
                         [](const ::testing::TestParamInfo<RhythmCase>& info) { return info.param.Name; });

TEST_F(WorkerTest, OneSocketWorkerDiscoversSubscribesAndSwitches) {
  Simulator socket(*Lab, 0);
  WorkerHolder worker(kMac, kPort);
  worker.Start();
  EXPECT_THAT(worker.WaitFor("discovered", 1), ElementsAre(Field(&Event::Address, Lab->SocketAddress(0))));
  EXPECT_THAT(worker.WaitFor("subscribed", 1), ElementsAre(Field(&Event::Address, Lab->SocketAddress(0))));

  worker.TurnOn();
  auto controlled = worker.WaitFor("controlled", 1);
  ASSERT_EQ(controlled.size(), 1u);
  EXPECT_EQ(controlled[0].Address, Lab->SocketAddress(0));
  EXPECT_EQ(controlled[0].State, 1);
  worker.TurnOff();
  controlled = worker.WaitFor("controlled", 2);
  ASSERT_EQ(controlled.size(), 2u);
  EXPECT_EQ(controlled[1].State, 0);

  // No discovery once answered: a worker that kept asking would do so within
  // a second. A discovery answered later than a second is asked for again,
  // so a slow machine may see a second discovery, and a subscription for
  // each answer.
  const std::size_t discoveries = socket.Received("qg").size();
  EXPECT_EQ(socket.WaitForReceived("qg", discoveries + 1, seconds(3)).size(), discoveries);
  EXPECT_EQ(socket.Received("cl").size(), discoveries);
  EXPECT_THAT(HexOf(socket.Received("dc")), ElementsAre(kControlOnBytes, kControlOffBytes));
  const std::vector<std::string> sent = HexOf(socket.Received());
  EXPECT_EQ(sent.front(), kDiscoverBytes);
  EXPECT_THAT(sent, Each(AnyOf(std::string(kDiscoverBytes), std::string(kSubscribeBytes), std::string(kControlOnBytes),
                               std::string(kControlOffBytes))));
  EXPECT_THAT(worker.Events(), Each(Field(&Event::Kind, AnyOf("discovered", "subscribed", "controlled"))));
}

// Before the socket has answered, the worker keeps asking, and switching
// sends nothing because there is no address to send to.
TEST_F(WorkerTest, OneSocketWorkerRepeatsDiscoveryUntilAnswered) {
  Simulator socket(*Lab, 0, {"--mac", "11-22-33-44-55-66"});
  WorkerHolder worker(kMac, kPort);
  worker.Start();
  worker.TurnOn();
  socket.WaitForReceived("qg", 3, seconds(30));
  const std::vector<LoggedDatagram> sent = socket.Received();
  EXPECT_GE(sent.size(), 3u);
  EXPECT_THAT(HexOf(sent), Each(std::string(kDiscoverBytes)));
  EXPECT_THAT(worker.Events(), IsEmpty());
}

TEST_F(WorkerTest, FeedbackIsReportedWithStateZero) {
  Simulator socket(*Lab, 0, {"--feedback"});
  WorkerHolder worker(kMac, kPort);
  worker.Start();
  ASSERT_EQ(worker.WaitFor("discovered", 1).size(), 1u);
  worker.TurnOn();  // the socket reports state 1 in its "sf" message too
  const auto feedback = worker.WaitFor("feedback", 1);
  ASSERT_EQ(feedback.size(), 1u);
  EXPECT_EQ(feedback[0].Address, Lab->SocketAddress(0));
  EXPECT_EQ(feedback[0].State, 0);
}

TEST_F(WorkerTest, AnswersFromAnotherPortRaiseNothing) {
  Simulator socket(*Lab, 0, {"--reply-port", "10001"});
  // The third query goes out a second after the second, by when the answers
  // to the first have long been there.
  {
    WorkerHolder scan("", kPort);
    scan.Start();
    EXPECT_GE(socket.WaitForReceived("qa", 3, seconds(30)).size(), 3u);
    EXPECT_THAT(scan.Events(), IsEmpty());
  }
  WorkerHolder one(kMac, kPort);
  one.Start();
  EXPECT_GE(socket.WaitForReceived("qg", 3, seconds(30)).size(), 3u);
  EXPECT_THAT(one.Events(), IsEmpty());
}

// Oversized and broken datagrams come before every answer: none raises an
// event, and the answers after them still do. The oversized ones can fill the
// receive buffer and cost answers; a scan asks again every second, so enough
// answers get through in the end.
TEST_F(WorkerTest, BrokenAndOversizedDatagramsRaiseNothingInAScan) {
  Simulator socket(*Lab, 0, {"--malformed", "--oversized", "--state", "1"});
  WorkerHolder scan("", kPort);
  scan.Start();
  const auto scanned = scan.WaitFor("scanned", 2, seconds(60));
  scan.Stop();
  ASSERT_TRUE(scan.WaitDestroyed(seconds(10)));
  ASSERT_GE(scanned.size(), 2u);
  EXPECT_THAT(scan.Events(), Each(Field(&Event::Kind, "scanned")));
  EXPECT_THAT(scan.Events(), Each(Field(&Event::Mac, kMac)));
  EXPECT_THAT(scan.Events(), Each(Field(&Event::State, 1)));
}

// Small broken datagrams come before every answer, so nothing is lost: each
// control command, sent once, is confirmed. The second control's answer comes
// after every datagram before it, so by then each broken one has been handled.
// A discovery answered later than a second is repeated, so "discovered" and
// "subscribed" may come more than once.
TEST_F(WorkerTest, BrokenDatagramsRaiseNothingAndBreakNoSwitch) {
  Simulator socket(*Lab, 0, {"--malformed", "--state", "1"});
  WorkerHolder one(kMac, kPort);
  one.Start();
  ASSERT_EQ(one.WaitFor("subscribed", 1, seconds(30)).size(), 1u);
  one.TurnOff();
  ASSERT_EQ(one.WaitFor("controlled", 1, seconds(30)).size(), 1u);
  one.TurnOn();
  const auto controlled = one.WaitFor("controlled", 2, seconds(30));
  ASSERT_EQ(controlled.size(), 2u);
  EXPECT_EQ(controlled[0].State, 0);
  EXPECT_EQ(controlled[1].State, 1);
  std::vector<std::string> kinds;
  for (const Event& event : one.Events()) kinds.push_back(event.Kind);
  EXPECT_THAT(kinds, Each(AnyOf("discovered", "subscribed", "controlled")));
  EXPECT_EQ(kinds.front(), "discovered");
}

// That Stop cuts the wait short is checked by WorkerRhythm, how soon the
// worker then ends by bench/timing_bench; here it only has to end, once,
// and send nothing more. A query sent just before
// Stop may still be on its way; a worker still running would send two more
// within the three seconds waited for them.
TEST_F(WorkerTest, StopEndsTheWorkerAndTwiceIsHarmless) {
  Simulator socket(*Lab, 0);
  WorkerHolder worker("", kPort);
  worker.Start();
  ASSERT_EQ(socket.WaitForReceived("qa", 1, seconds(30)).size(), 1u);
  worker.Stop();
  worker.Stop();
  ASSERT_TRUE(worker.WaitDestroyed(seconds(10)));
  worker.Stop();  // after OnDestroy the holder no longer reaches the worker
  const std::size_t sent = socket.Received().size();
  EXPECT_LE(socket.WaitForReceived("qa", sent + 2, seconds(3)).size(), sent + 1);
  EXPECT_EQ(worker.DestroyCount(), 1);
}

// Stopped before it starts, a worker still sends its first query, then ends.
TEST_F(WorkerTest, StopBeforeStartSendsTheFirstQueryOnly) {
  Simulator socket(*Lab, 0);
  WorkerHolder worker("", kPort);
  worker.Stop();
  worker.Start();
  ASSERT_TRUE(worker.WaitDestroyed(seconds(10)));
  // Long enough for the first to arrive and for a second to show.
  EXPECT_THAT(HexOf(socket.WaitForReceived("qa", 2, seconds(3))), ElementsAre(kScanBytes));
}

TEST_F(WorkerTest, TerminateEndsTheWorkerAtItsNextWakeUp) {
  Simulator socket(*Lab, 0);
  WorkerHolder worker("", kPort);
  worker.Start();
  worker.Terminate();
  ASSERT_TRUE(worker.WaitDestroyed(seconds(10)));
  EXPECT_LE(socket.Received("qa").size(), 2u);
}

TEST_F(WorkerTest, ASecondWorkerFailsWhileTheFirstHoldsThePortAndSucceedsAfterOnDestroy) {
  Simulator socket(*Lab, 0);
  auto first = std::make_unique<WorkerHolder>("", kPort);
  first->Start();
  try {
    WorkerHolder second(kMac, kPort);
    FAIL() << "a second worker bound the device port";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
  }
  first->Stop();
  ASSERT_TRUE(first->WaitDestroyed(seconds(5)));
  WorkerHolder second(kMac, kPort);  // right after OnDestroy: the port is free
  second.Start();
  EXPECT_EQ(second.WaitFor("discovered", 1).size(), 1u);
  first.reset();
}

TEST_F(WorkerTest, AMacThatDoesNotConvertLeavesNoWorkerAndFreesThePort) {
  try {
    WorkerHolder broken("GG-76-19-0B-94-28", kPort);
    FAIL() << "a worker for an invalid MAC address";
  } catch (const ConversionError& error) {
    EXPECT_STREQ(error.what(), "\"$GG\" is an invalid integer");
  }
  Simulator socket(*Lab, 0);
  WorkerHolder worker(kMac, kPort);
  worker.Start();
  EXPECT_EQ(worker.WaitFor("discovered", 1).size(), 1u);
}

// Such a port binds and sends on its low 16 bits, but the source-port filter
// compares the whole number, so no answer is ever accepted.
TEST_F(WorkerTest, APortAbove65535SendsOnItsLow16BitsAndAcceptsNoAnswer) {
  Simulator socket(*Lab, 0);
  WorkerHolder worker("", 65536 + kPort);
  worker.Start();
  // The answers to the first scan come long before the third scan.
  EXPECT_GE(socket.WaitForReceived("qa", 3, seconds(30)).size(), 3u);
  EXPECT_THAT(worker.Events(), IsEmpty());
}

// Answers that come between Create and Start wait in the socket: none is
// dispatched before the events are set, and each is handled after Start.
// Without a "qg" answer before it, an "sf" is reported with an empty address.
TEST_F(WorkerTest, AnswersBeforeStartAreHandledAfterIt) {
  WorkerHolder worker(kMac, kPort);
  Lab->RunInNamespace(Lab->SocketNamespace(0), [&] {
       const std::vector<std::uint8_t> feedback = {0x68, 0x64, 0x00, 0x17, 's', 'f', 0x7A, 0x76, 0x19, 0x0B, 0x94, 0x28,
                                                   0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0, 0, 0, 0, 1};
       net::UdpSender(static_cast<std::uint16_t>(kPort)).SendTo(Lab->HostAddress(), kPort, feedback);
     }).join();
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_THAT(worker.Events(), IsEmpty());
  worker.Start();
  const auto feedback = worker.WaitFor("feedback", 1);
  ASSERT_EQ(feedback.size(), 1u);
  EXPECT_EQ(feedback[0].Address, "");
  EXPECT_EQ(feedback[0].State, 0);
}

// Every "qg" answer stores the address again, subscribes to that socket and
// raises OnDiscovered again.
TEST_F(WorkerTest, EveryDiscoveryAnswerSubscribesToItsSender) {
  UseLab(2);
  Simulator first(*Lab, 0);
  Simulator second(*Lab, 1);
  WorkerHolder worker(kMac, kPort);
  worker.Start();
  std::set<std::string> addresses;
  for (const Event& event : worker.WaitFor("discovered", 2, seconds(30))) addresses.insert(event.Address);
  EXPECT_EQ(addresses, (std::set<std::string>{Lab->SocketAddress(0), Lab->SocketAddress(1)}));
  // Each socket is asked, answers, and is subscribed to, once per answer.
  for (const Simulator* socket : {&first, &second}) {
    EXPECT_GE(socket->WaitForReceived("cl", 1, seconds(30)).size(), 1u);
    const std::vector<std::string> sent = HexOf(socket->Received());
    EXPECT_EQ(sent.front(), kDiscoverBytes);
    EXPECT_THAT(sent, Each(AnyOf(std::string(kDiscoverBytes), std::string(kSubscribeBytes))));
    EXPECT_EQ(socket->Received("cl").size(), socket->Received("qg").size()) << socket->Address();
  }
}

// The answers a worker with OwnAnswersOnly takes, handed to its reply
// handling directly, so that their order is certain.
std::vector<std::uint8_t> Answer(char first, char second, std::uint8_t last) {
  std::vector<std::uint8_t> bytes = {0x68, 0x64, 0x00, 0x17, static_cast<std::uint8_t>(first),
                                     static_cast<std::uint8_t>(second), 0x7A, 0x76, 0x19, 0x0B, 0x94, 0x28,
                                     0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x00, 0x00, 0x00, 0x00};
  bytes.push_back(last);
  return bytes;
}

void Hand(TTavro& worker, const std::vector<std::uint8_t>& bytes, const std::string& source) {
  TavroTestAccess::HandleDatagram(worker, bytes, source, kPort);
}

// A control answer counts only once the socket has been found, from its
// address, after the worker's own control datagram; without OwnAnswersOnly
// every one of them is reported.
TEST_F(WorkerTest, OwnAnswersOnlyTakesOnlyTheFoundSocketsAnswerToItsControl) {
  UseLab(2);
  const std::string socket = Lab->SocketAddress(0);
  const std::string other = Lab->SocketAddress(1);
  for (const bool own_only : {true, false}) {
    WorkerHolder holder(kMac, kPort);
    holder.WithWorker([&](TTavro& worker) {
      worker.OwnAnswersOnly = own_only;
      Hand(worker, Answer('d', 'c', 1), socket);  // before the socket is found
      Hand(worker, Answer('q', 'g', 0), socket);
      Hand(worker, Answer('d', 'c', 1), socket);  // before the control datagram
      worker.TurnOn();
      Hand(worker, Answer('d', 'c', 1), other);  // from another socket
      Hand(worker, Answer('d', 'c', 0), socket);  // the answer
    });
    std::vector<int> states;
    for (const Event& event : holder.WaitFor("controlled", 0)) states.push_back(event.State);
    if (own_only) {
      EXPECT_THAT(states, ElementsAre(0));
    } else {
      EXPECT_THAT(states, ElementsAre(1, 1, 1, 0));
    }
    EXPECT_EQ(holder.WaitFor("discovered", 0).size(), 1u);
    holder.Start();  // so that it ends and frees the port
  }
}

// A discovery answer from another socket after the control datagram moves
// the worker's address there; the controlled socket's answer still counts,
// and the other socket's counts only once a control has gone to it too.
TEST_F(WorkerTest, OwnAnswersOnlyTakesTheAnswerOfEverySocketItControlled) {
  UseLab(2);
  const std::string socket = Lab->SocketAddress(0);
  const std::string other = Lab->SocketAddress(1);
  WorkerHolder holder(kMac, kPort);
  holder.WithWorker([&](TTavro& worker) {
    worker.OwnAnswersOnly = true;
    Hand(worker, Answer('q', 'g', 0), socket);
    worker.TurnOn();
    Hand(worker, Answer('q', 'g', 0), other);  // a stray discovery answer
    Hand(worker, Answer('d', 'c', 2), other);  // no control has gone there yet
    Hand(worker, Answer('d', 'c', 1), socket);  // the answer to the control
    worker.TurnOff();                           // to the address found last
    Hand(worker, Answer('d', 'c', 0), other);
  });
  std::vector<int> states;
  for (const Event& event : holder.WaitFor("controlled", 0)) states.push_back(event.State);
  EXPECT_THAT(states, ElementsAre(1, 0));
  holder.Start();
}

// A scan answer counts only after the worker's own scan datagram.
TEST_F(WorkerTest, OwnAnswersOnlyTakesScanAnswersOnlyAfterItsScan) {
  const std::string socket = Lab->SocketAddress(0);
  for (const bool own_only : {true, false}) {
    WorkerHolder holder("", kPort);
    holder.WithWorker([&](TTavro& worker) {
      worker.OwnAnswersOnly = own_only;
      Hand(worker, Answer('q', 'a', 1), socket);
      worker.Scan();
      Hand(worker, Answer('q', 'a', 0), socket);
    });
    std::vector<int> states;
    for (const Event& event : holder.WaitFor("scanned", 0)) states.push_back(event.State);
    if (own_only) {
      EXPECT_THAT(states, ElementsAre(0));
    } else {
      EXPECT_THAT(states, ElementsAre(1, 0));
    }
    holder.Start();
  }
}

std::size_t ThreadCount() {
  const std::filesystem::path tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(tasks),
                                                std::filesystem::directory_iterator()));
}

// A worker whose listener cannot start gives the device port back before
// Start throws, raises nothing, and its thread frees it and ends.
TEST_F(WorkerTest, AFailedStartReleasesThePortAndLeavesNoWorker) {
  Simulator socket(*Lab, 0);
  // A sanitizer's runtime starts a thread of its own along with the first
  // one; let that happen before counting.
  std::thread([] {}).join();
  const std::size_t threads_before = ThreadCount();
  std::atomic<int> destroys{0};
  TTavro* failing = TTavro::Create(kMac, kPort);
  failing->OnDestroy = [&destroys](TTavro*) { ++destroys; };
  TavroTestAccess::FailListenerStart(*failing, "Thread creation error: Resource temporarily unavailable");
  try {
    failing->Start();
    FAIL() << "the start did not fail";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Thread creation error: Resource temporarily unavailable");
  }
  // The port is free at once: a new worker binds it and works.
  WorkerHolder next(kMac, kPort);
  next.Start();
  EXPECT_EQ(next.WaitFor("discovered", 1).size(), 1u);
  next.Stop();
  ASSERT_TRUE(next.WaitDestroyed(seconds(10)));
  test::EventuallyHolds([&] { return ThreadCount() <= threads_before; }, seconds(10), milliseconds(20));
  EXPECT_EQ(ThreadCount(), threads_before) << "a worker thread is left";
  EXPECT_EQ(destroys, 0);
}

}  // namespace
}  // namespace tavro
