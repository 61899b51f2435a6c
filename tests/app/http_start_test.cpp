// The HTTP mode with the controller in this process, on a clock that the
// test moves, inside a private lab: the time-out a command waits, the two
// guards of the mode's start, and the main loop's stop of a timed-out
// worker, each met by a command at the worst moment.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "net/udp_listener.h"
#include "net/udp_sender.h"
#include "tests/app/controller_run.h"
#include "tests/app/tavroctl_test_access.h"
#include "tests/support/eventually.h"
#include "tests/support/http_client/fetch.h"

namespace tavro::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kHttpPort = 8080;
constexpr std::uint16_t kDevicePort = 10000;
const std::string kResultFalse = "{\"result\": false}";
const std::string kResultTrue = "{\"result\": true}";

class HttpStartTest : public ControllerLabTest {
 protected:
  // A request from a thread of its own, in the lab's host namespace.
  static std::future<HttpReply> Request(const std::string& target) {
    return std::async(std::launch::async, [target] { return Fetch(kHttpPort, "GET", target); });
  }

  // A wait of `length` on an event, once something has asked `clock` for
  // one; nothing after the clock's patience. The workers wait a second
  // each, so a command's wait is told from theirs by a time-out other than
  // one second.
  static std::optional<ManualClock::Ask> AwaitCommandWait(ManualClock& clock, std::chrono::milliseconds length) {
    return clock.AwaitAsked(
        [=](const ManualClock::Ask& ask) { return ask.What == ManualClock::Kind::kWait && ask.Length == length; });
  }
};

struct CommandWaitCase {
  std::string Timeout;  // the value of --timeout
  std::chrono::milliseconds Wait;
};

void PrintTo(const CommandWaitCase& wait, std::ostream* out) { *out << "--timeout=" << wait.Timeout; }

class CommandWait : public HttpStartTest, public ::testing::WithParamInterface<CommandWaitCase> {};

// The time-out of the command line is what a command waits for its result,
// in whole seconds; with 0 or less it answers at once.
TEST_P(CommandWait, IsTheTimeoutOfTheCommandLine) {
  ControllerRun run({"-q", "-l", std::to_string(kHttpPort), "--timeout=" + GetParam().Timeout});
  run.Start();
  ASSERT_TRUE(run.AwaitStepPause()) << "the HTTP mode did not start: " << run.Error();
  std::future<HttpReply> reply = Request("/scan");
  ASSERT_TRUE(AwaitCommandWait(run.Clock(), GetParam().Wait)) << "the command asked for no such wait";
  run.Clock().Advance(GetParam().Wait);
  EXPECT_EQ(reply.get().Body, kResultFalse);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandWait,
                         ::testing::Values(CommandWaitCase{"7", 7000ms}, CommandWaitCase{"0", 0ms},
                                           CommandWaitCase{"-4", 0ms}),
                         [](const ::testing::TestParamInfo<CommandWaitCase>& info) {
                           const std::string& timeout = info.param.Timeout;
                           return timeout[0] == '-' ? "Minus" + timeout.substr(1) : timeout;
                         });

// A scan answer from the socket in the lab, sent to the host's device port.
void SendScanAnswer(const TestLab& lab, const std::string& mac_bytes) {
  std::vector<std::uint8_t> answer(42, 0x20);
  const std::vector<std::uint8_t> header = {'h', 'd', 0x00, 42, 'q', 'a', 0x00};
  std::copy(header.begin(), header.end(), answer.begin());
  std::copy(mac_bytes.begin(), mac_bytes.end(), answer.begin() + 7);
  answer.back() = 1;
  lab.RunInNamespace(lab.SocketNamespace(0), [&] {
       net::UdpSender(kDevicePort).SendTo(lab.HostAddress(), kDevicePort, answer);
     }).join();
}

// Waits until the MAC page shows `mac`; false when it never does.
bool AwaitMacPage(const std::string& mac) {
  // The page is asked again, not trusted to have changed.
  return EventuallyHolds([&] { return Fetch(kHttpPort, "GET", "/mac").Body.find(mac) != std::string::npos; },
                         std::chrono::duration_cast<std::chrono::milliseconds>(ManualClock::kPatience), 20ms);
}

// The start-up scan's worker only fills the pages: a scan answer that it
// takes while a switch command waits is not that command's result. Here the
// answer comes at the worst moment: the command has reset its result and
// stopped the start-up worker, whose wake-up the clock holds, so that its
// listener is still open when the answer arrives.
TEST_F(HttpStartTest, StartupScansLateAnswerIsNotASwitchCommandsResult) {
  ControllerRun run({"-q", "-l", std::to_string(kHttpPort), "-t", "5"});
  run.Clock().HoldWakeUps();
  run.Start();
  const auto scanning = [](const ManualClock::Ask& ask) { return ask.What == ManualClock::Kind::kWait; };
  ASSERT_TRUE(run.Clock().AwaitWaiting(scanning)) << "the start-up scan did not begin";
  std::future<HttpReply> reply = Request(std::string("/on/") + kSocketMac);
  ASSERT_TRUE(run.Clock().AwaitHeldWakeUp()) << "the command did not stop the start-up scan";
  SendScanAnswer(*Lab, "\x7A\x76\x19\x0B\x94\x28");
  const bool handled = AwaitMacPage(kSocketMac);
  run.Clock().ReleaseWakeUps();
  ASSERT_TRUE(handled) << "the start-up scan's worker did not take the answer";
  ASSERT_TRUE(AwaitCommandWait(run.Clock(), 5000ms)) << "the command did not wait";
  run.Clock().Advance(5000ms);
  EXPECT_EQ(reply.get().Body, kResultFalse);
}

// The server accepts requests before the start-up scan is the current
// worker. The start is held at that moment; if a command could run then,
// it is let in and runs until it waits for its result. Either way the
// start-up scan must still get the device port, and the command must run
// after it and be answered.
TEST_F(HttpStartTest, CommandAtTheFirstMomentDoesNotRaceTheStartupScan) {
  ControllerRun run({"-q", "-l", std::to_string(kHttpPort), "-t", "7"});
  std::future<HttpReply> reply;
  TavroCtlTestAccess::OnServerStarted(run.Controller(), [&] {
    const bool command_can_run =
        std::async(std::launch::async, [&] { return TavroCtlTestAccess::WorkerLockFree(run.Controller()); }).get();
    reply = Request(std::string("/on/") + kSocketMac);
    if (command_can_run) AwaitCommandWait(run.Clock(), 7000ms);
  });
  run.Start();
  EXPECT_TRUE(run.AwaitStepPause()) << "the HTTP mode did not start";
  EXPECT_EQ(run.Error(), "");
  ASSERT_TRUE(AwaitCommandWait(run.Clock(), 7000ms)) << "the command did not wait";
  run.Clock().Advance(7000ms);
  const HttpReply answer = reply.get();
  EXPECT_EQ(answer.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(answer.Body, kResultFalse);
}

// Plays the socket in the lab's socket namespace, on a thread of this
// process: a simulator would have to be started while the controller holds
// its device port, and a fork then would hand that socket to the child. It
// answers discoveries and controls, but no scan.
class SwitchOnlySocket {
 public:
  explicit SwitchOnlySocket(const TestLab& lab) {
    std::promise<void> listening;
    Thread = lab.RunInNamespace(lab.SocketNamespace(0), [this, &listening] {
      net::UdpListener listener(kDevicePort);
      listener.Start([this, &listener](std::span<const std::uint8_t> bytes, const std::string& source, std::uint16_t) {
        if (bytes.size() < 12) return;
        const bool discovery = bytes[4] == 'q' && bytes[5] == 'g';
        const bool control = bytes[4] == 'd' && bytes[5] == 'c' && bytes.size() >= 23;
        if (!discovery && !control) return;
        std::vector<std::uint8_t> answer(discovery ? 24 : 23, 0x20);
        const std::vector<std::uint8_t> head = {'h', 'd', 0x00, static_cast<std::uint8_t>(answer.size()), bytes[4],
                                                bytes[5]};
        std::copy(head.begin(), head.end(), answer.begin());
        std::copy(bytes.begin() + 6, bytes.begin() + 12, answer.begin() + 6);  // the MAC address asked for
        answer.back() = control ? bytes[22] : 0;
        listener.ReplyTo(source, kDevicePort, answer);
        if (discovery) ++Discoveries;
      });
      listening.set_value();
      std::unique_lock<std::mutex> lock(StopLock);
      StopAsked.wait(lock, [this] { return Stopping; });
    });
    listening.get_future().wait();
  }

  ~SwitchOnlySocket() {
    {
      std::lock_guard<std::mutex> lock(StopLock);
      Stopping = true;
    }
    StopAsked.notify_all();
    Thread.join();
  }

  SwitchOnlySocket(const SwitchOnlySocket&) = delete;
  SwitchOnlySocket& operator=(const SwitchOnlySocket&) = delete;

  // Waits until a discovery has been answered; false after the clock's patience.
  bool AwaitDiscovery() const {
    const auto deadline = std::chrono::steady_clock::now() + ManualClock::kPatience;
    while (Discoveries.load() == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

 private:
  std::atomic<int> Discoveries{0};
  std::mutex StopLock;  // guards Stopping
  std::condition_variable StopAsked;
  bool Stopping = false;
  std::thread Thread;
};

// Every step of the main loop stops a worker whose time-out has passed. The
// start-up scan, unanswered, times out at the step at 3 s; at that step the
// loop is held when it asks the time, after it has looked at the start
// time. If a command could replace the worker then, it is let in, and the
// step must not stop the command's worker, which has just started: the
// switch still answers true.
TEST_F(HttpStartTest, TimeOutStepDoesNotStopACommandsNewWorker) {
  SwitchOnlySocket socket(*Lab);
  ControllerRun run({"-q", "-l", std::to_string(kHttpPort), "-t", "2"});
  std::future<HttpReply> reply;
  bool held = false;  // the loop thread's alone
  run.Clock().OnNow([&] {
    if (run.Clock().Elapsed() < 3000ms || std::this_thread::get_id() != run.LoopThread() || held) return;
    held = true;
    const bool command_can_run =
        std::async(std::launch::async, [&] { return TavroCtlTestAccess::WorkerLockFree(run.Controller()); }).get();
    if (!command_can_run) return;
    reply = Request(std::string("/on/") + kSocketMac);
    socket.AwaitDiscovery();  // the command's worker runs
  });
  run.Start();
  while (run.Clock().Elapsed() < 3000ms) {
    const auto step = run.AwaitStepPause();
    ASSERT_TRUE(step.has_value()) << "the HTTP mode did not run: " << run.Error();
    run.Clock().Advance(step->Length);
  }
  ASSERT_TRUE(run.AwaitStepPause()) << "no step after the time-out";
  if (!reply.valid()) reply = Request(std::string("/on/") + kSocketMac);
  // The discovery is answered; the control goes out a second later, well
  // within the command's wait of 2 s.
  const auto control_pause = run.Clock().AwaitWaiting([&](const ManualClock::Ask& ask) {
    return ask.What == ManualClock::Kind::kPause && ask.Length == 1000ms && ask.Thread != run.LoopThread();
  });
  ASSERT_TRUE(control_pause.has_value()) << "the command's worker handled no discovery answer";
  run.Clock().Advance(1000ms);
  EXPECT_EQ(reply.get().Body, kResultTrue);
}

}  // namespace
}  // namespace tavro::test
