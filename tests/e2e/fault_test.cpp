// Faults against the real program, inside a private lab: broken and abandoned
// HTTP requests, a lossy network, a socket that falls silent, hostile
// datagrams on the device port, and two commands at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

#include "tests/e2e/lab_http_client.h"
#include "tests/e2e/scenario.h"
#include "tests/e2e/server_watch.h"
#include "tests/support/eventually.h"

namespace tavro::test {
namespace {

constexpr int kHttpPort = 8080;
const std::string kResultTrue = "{\"result\": true}";
const std::string kResultFalse = "{\"result\": false}";
const std::string kOk = "HTTP/1.1 200 OK";
const std::string kBadRequest = "HTTP/1.1 400 Bad Request";
const std::string kHeadTooLarge = "HTTP/1.1 431 Request Header Fields Too Large";
const std::string kBodyTooLarge = "HTTP/1.1 413 Payload Too Large";
const std::string kOtherMac = "11-22-33-44-55-66";

class Faults : public Scenario {
 protected:
  // Starts "TavroCtl -q -l 8080" with `options` and waits until it serves.
  void StartServer(const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {"-q", "-l", std::to_string(kHttpPort)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    Server = StartTavroCtl(arguments);
    ASSERT_TRUE(WaitUntilServing(Lab(), kHttpPort)) << "the server did not start";
  }

  std::string Body(const std::string& target) { return Get(Lab(), kHttpPort, target).Body; }

  // The control datagrams socket `index` has received that switch to `state`.
  std::size_t Controls(int index, std::uint8_t state) const {
    const auto controls = SocketLog(index, "dc");
    return static_cast<std::size_t>(std::count_if(controls.begin(), controls.end(), [&](const LoggedDatagram& control) {
      return control.Bytes.back() == state;
    }));
  }

  std::string JsonScan(int socket, const std::string& mac, const std::string& state) {
    return "{\"result\": true, \"ip\": \"" + Lab().SocketAddress(socket) + "\", \"mac\": \"" + mac +
           "\", \"state\": \"" + state + "\"}";
  }

  std::unique_ptr<Process> Server;
};

// --- broken HTTP requests ----------------------------------------------------

struct BrokenRequest {
  std::string name;
  std::string bytes;
  std::string status_line;  // the refusal expected
};

std::string Chunked(std::size_t total, std::size_t chunk) {
  std::string body;
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk);
  for (std::size_t sent = 0; sent < total; sent += chunk) body += size + std::string(chunk, 'c') + "\r\n";
  return body + "0\r\n\r\n";
}

std::vector<BrokenRequest> BrokenRequests() {
  const std::string megabyte(1024 * 1024, 'a');
  return {
      {"binary bytes", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), kBadRequest},
      {"request line of one word", "HELLO\r\n\r\n", kBadRequest},
      {"control byte in the target", "GET /\x01 HTTP/1.1\r\n\r\n", kBadRequest},
      {"header line without colon", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n", kBadRequest},
      {"unreadable content length", "POST / HTTP/1.1\r\nContent-Length: ten\r\n\r\n", kBadRequest},
      {"broken chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", kBadRequest},
      {"1 MB header", "GET / HTTP/1.1\r\nX-Filler: " + megabyte + "\r\n\r\n", kHeadTooLarge},
      {"1 MB target", "GET /" + megabyte + " HTTP/1.1\r\n\r\n", kHeadTooLarge},
      {"body announced over the limit", "POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n", kBodyTooLarge},
      {"body sent over the limit",
       "POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'b'), kBodyTooLarge},
      {"chunked body over the limit",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(100 * 1024, 4096), kBodyTooLarge},
  };
}

struct AbandonedRequest {
  std::string name;
  std::string bytes;
  HangUp how;
};

std::vector<AbandonedRequest> AbandonedRequests() {
  const std::string cut_head = "GET / HTTP/1.1\r\nHost: loc";
  const std::string cut_body = "POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\nonly a part";
  return {{"closed inside the head", cut_head, HangUp::kClose},
          {"reset inside the head", cut_head, HangUp::kReset},
          {"closed inside the body", cut_body, HangUp::kClose},
          {"reset inside the body", cut_body, HangUp::kReset},
          {"closed before the first byte", "", HangUp::kClose}};
}

TEST_F(Faults, BrokenAndAbandonedRequestsAreRefusedOrClosedAndLeaveNoThreadBehind) {
  BuildLab(1);
  StartServer({"-t", "1"});
  // The start-up scan worker finds no socket and ends after Timeout + 1 s,
  // freeing the device port.
  ASSERT_TRUE(WaitUntilUdpPortFree(Server->Pid(), 10000, seconds(30))) << "the start-up scan did not end";
  const std::optional<std::int64_t> idle_threads = SettledThreadCount(Server->Pid());
  ASSERT_TRUE(idle_threads.has_value());

  for (const BrokenRequest& request : BrokenRequests()) {
    const RawReply end = SendRaw(Lab(), kHttpPort, request.bytes, seconds(20));
    EXPECT_TRUE(end.Closed) << request.name << ": the connection was left open";
    const HttpReply reply = ParseReply(end.Bytes);
    EXPECT_EQ(reply.StatusLine, request.status_line) << request.name;
    EXPECT_EQ(reply.Header("connection"), "close") << request.name;
  }
  for (const AbandonedRequest& request : AbandonedRequests()) {
    SendAndHangUp(Lab(), kHttpPort, request.bytes, milliseconds(100), request.how);
  }

  EXPECT_EQ(Get(Lab(), kHttpPort, "/").StatusLine, kOk);
  ExpectAliveAndClean(*Server);
  // No connection thread hangs on: each has ended or is the one a listener
  // may keep ready per bound socket (IPv4, IPv6).
  const std::optional<std::int64_t> threads = SettledThreadCount(Server->Pid());
  ASSERT_TRUE(threads.has_value());
  EXPECT_LE(*threads, *idle_threads + 2);
}

// --- a lossy network -----------------------------------------------------------

enum class Outcome { kTurnedOn, kTurnedOff, kScanned };

struct LossyCase {
  std::vector<std::string> arguments;
  std::string seed;  // chosen so that the first datagrams named below are dropped
  Outcome outcome;
  std::vector<std::pair<std::string, std::size_t>> repeated;  // code, at least this many received
};

void PrintTo(const LossyCase& lossy_case, std::ostream* out) {
  for (const std::string& argument : lossy_case.arguments) *out << argument << " ";
  *out << "--seed " << lossy_case.seed;
}

class LossyNetwork : public Scenario, public ::testing::WithParamInterface<LossyCase> {};

TEST_P(LossyNetwork, SwitchAndScanStillSucceedWithinTheDefaultTimeout) {
  BuildLab(1);
  StartSocket(0, {"--drop", "30", "--seed", GetParam().seed});
  const RunResult run = RunTavroCtl(GetParam().arguments, seconds(25));
  ExpectCleanEnd(run.Ended, run.ExitCode, run.Output);
  const std::string found = "Found WiFi Socket: " + Lab().SocketAddress(0);
  switch (GetParam().outcome) {
    case Outcome::kTurnedOn:
      EXPECT_EQ(run.Output, (Lines{"Discovering...", found, "Turned On"}));
      break;
    case Outcome::kTurnedOff:
      EXPECT_EQ(run.Output, (Lines{"Discovering...", found, "Turned Off"}));
      break;
    case Outcome::kScanned:
      EXPECT_EQ(run.Output,
                (Lines{"Scanning...", "Scanned WiFi Socket: " + Lab().SocketAddress(0) + ", " + kMac + ", off"}));
      break;
  }
  // The losses really happened: what was dropped had to be sent again.
  for (const auto& [code, count] : GetParam().repeated) EXPECT_GE(SocketLog(0, code).size(), count) << code;
}

// With these seeds the socket drops: the first three "qg" and the first
// "dc" (11); the first two "qg" and the first "dc" (17); the first two "qa" (5).
INSTANTIATE_TEST_SUITE_P(Table, LossyNetwork,
                         ::testing::Values(LossyCase{{"-o", kMac}, "11", Outcome::kTurnedOn, {{"qg", 4}, {"dc", 2}}},
                                           LossyCase{{"-f", kMac}, "17", Outcome::kTurnedOff, {{"qg", 3}, {"dc", 2}}},
                                           LossyCase{{"-s"}, "5", Outcome::kScanned, {{"qa", 3}}}));

// --- a socket that falls silent, a client that leaves --------------------------

TEST_F(Faults, SocketSilentAfterDiscoveryGivesFalseAndTheNextCommandWorks) {
  BuildLab(2);
  StartSocket(0, {"--silent-after-discover"});
  StartSocket(1, {"--mac", kOtherMac});
  StartServer({"-t", "3"});
  EXPECT_EQ(Body("/on/" + std::string(kMac)), kResultFalse);
  EXPECT_FALSE(SocketLog(0, "dc").empty()) << "the silent socket was never asked";
  EXPECT_EQ(Body("/on/" + kOtherMac), kResultTrue);
  ExpectAliveAndClean(*Server);
}

TEST_F(Faults, ClientLeavingWhileItsCommandWaitsReleasesTheCommandLock) {
  BuildLab(1);
  StartSocket(0);
  StartServer({"-t", "2"});
  for (const HangUp how : {HangUp::kClose, HangUp::kReset}) {
    // No socket has this address: the command waits its whole time-out, and
    // its answer then goes to a client that has left.
    SendAndHangUp(Lab(), kHttpPort, "GET /on/" + kOtherMac + " HTTP/1.1\r\n\r\n", milliseconds(300), how);
    EXPECT_EQ(Body("/on/" + std::string(kMac)), kResultTrue)
        << (how == HangUp::kClose ? "after a close" : "after a reset");
  }
  EXPECT_EQ(SocketLog(0, "dc").size(), 2u);
  ExpectAliveAndClean(*Server);
}

// --- hostile datagrams on the device port --------------------------------------

using Bytes = std::vector<std::uint8_t>;

// Datagrams no socket sends: empty, cut inside the header, 64 KiB, scan
// answers cut short of their MAC address, unknown codes. The 64 KiB one
// comes first and fills a reused receive buffer with 0xEE, so reading past a
// short datagram would show.
std::vector<Bytes> HostileDatagrams() {
  const Bytes scan_header = {'h', 'd', 0x00, 0x06, 'q', 'a'};
  std::vector<Bytes> datagrams;
  Bytes largest(65507, 0xEE);
  std::copy_n("hd\xFF\xE3QA", 6, largest.begin());
  datagrams.push_back(largest);
  datagrams.push_back({});
  for (std::size_t size = 1; size < scan_header.size(); ++size) {
    datagrams.emplace_back(scan_header.begin(), scan_header.begin() + static_cast<std::ptrdiff_t>(size));
  }
  for (std::size_t size = 6; size <= 12; ++size) {
    Bytes scan_answer(size, 0xEE);
    std::copy(scan_header.begin(), scan_header.end(), scan_answer.begin());
    scan_answer[3] = static_cast<std::uint8_t>(size);
    datagrams.push_back(scan_answer);
  }
  datagrams.push_back({'h', 'd', 0x00, 0x17, 'z', 'z', 0x7A, 0x76, 0x19, 0x0B, 0x94, 0x28, 0x01});
  datagrams.push_back({'h', 'd', 0x00, 0x06, 0x00, 0x00});
  datagrams.push_back({'h', 'd', 0x00, 0x06, 'q', 'A'});
  return datagrams;
}

// Sends `datagrams` from the device port of a socket namespace to the host,
// a round every 200 ms, until it is destroyed.
class HostileSender {
 public:
  HostileSender(const TestLab& lab, int socket_index, std::vector<Bytes> datagrams = HostileDatagrams(),
                int device_port = 10000) {
    std::promise<std::string> bound;
    std::future<std::string> bind_result = bound.get_future();
    Sender = lab.RunInNamespace(lab.SocketNamespace(socket_index), [this, &bound, device_port,
                                                                    datagrams = std::move(datagrams),
                                                                    host = lab.HostAddress()] {
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_port = htons(static_cast<std::uint16_t>(device_port));
      if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        if (fd >= 0) close(fd);
        bound.set_value("cannot bind the device port");
        return;
      }
      bound.set_value("");
      sockaddr_in target = local;
      inet_pton(AF_INET, host.c_str(), &target.sin_addr);
      while (!Stopping) {
        for (const Bytes& datagram : datagrams) {
          sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        }
        std::this_thread::sleep_for(milliseconds(200));
      }
      close(fd);
    });
    const std::string error = bind_result.get();
    if (!error.empty()) {
      Sender.join();
      throw std::runtime_error(error);
    }
  }

  ~HostileSender() {
    Stopping = true;
    Sender.join();
  }

  HostileSender(const HostileSender&) = delete;
  HostileSender& operator=(const HostileSender&) = delete;

 private:
  std::atomic<bool> Stopping{false};
  std::thread Sender;
};

struct HostileCase {
  std::string name;
  bool scan;                              // a scan, or else a switch on
  std::vector<std::string> socket_options;
  bool hostile_neighbour;                 // a second namespace sends HostileDatagrams()
};

void PrintTo(const HostileCase& hostile_case, std::ostream* out) { *out << hostile_case.name; }

class HostileDatagramsTest : public Scenario, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileDatagramsTest, RunReportsOnlyTheRealSocket) {
  BuildLab(2);
  StartSocket(0, GetParam().socket_options);
  std::unique_ptr<HostileSender> neighbour;
  if (GetParam().hostile_neighbour) neighbour = std::make_unique<HostileSender>(Lab(), 1);
  const RunResult run = RunTavroCtl(GetParam().scan ? Lines{"-s", "-t", "10"} : Lines{"-o", kMac, "-t", "10"});
  neighbour.reset();
  ExpectCleanEnd(run.Ended, run.ExitCode, run.Output);
  if (GetParam().scan) {
    EXPECT_EQ(run.Output,
              (Lines{"Scanning...", "Scanned WiFi Socket: " + Lab().SocketAddress(0) + ", " + kMac + ", off"}));
  } else {
    EXPECT_EQ(run.Output, (Lines{"Discovering...", "Found WiFi Socket: " + Lab().SocketAddress(0), "Turned On"}));
  }
}

// The real socket answers late (--delay-ms), so that the first line, written
// just after the worker has started, comes before any answer, and in the
// scan so that rounds of the neighbour's datagrams arrive first. Oversized
// datagrams can fill the receive buffer and cost an answer: only the scan,
// which asks again every second, is sure to survive that. A switch
// runs long enough for many rounds anyway (it waits a second before its
// control command), and a discovery answered later than a second would let a
// second discovery go out and be answered.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileDatagramsTest,
    ::testing::Values(HostileCase{"ScanBrokenAnswers", true, {"--malformed", "--oversized", "--delay-ms", "300"}, false},
                      HostileCase{"SwitchBrokenAnswers", false, {"--malformed", "--delay-ms", "300"}, false},
                      HostileCase{"ScanHostileNeighbour", true, {"--delay-ms", "1500"}, true},
                      HostileCase{"SwitchHostileNeighbour", false, {"--delay-ms", "300"}, true}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// A control answer that comes after its switch command has given up reaches
// whichever worker listens next. Here a neighbour sends such answers all the
// time while the real socket takes 1.5 s to answer: a scan command still
// answers with the scan, and no "Turned" line is written.
TEST_F(Faults, StrayControlAnswerIsNotTheResultOfAScanCommand) {
  BuildLab(2);
  StartSocket(0, {"--delay-ms", "1500"});
  Server = StartTavroCtl({"-l", std::to_string(kHttpPort)});
  ASSERT_TRUE(WaitUntilServing(Lab(), kHttpPort)) << "the server did not start";
  const Bytes control_answer = {'h',  'd',  0x00, 0x17, 'd',  'c',  0x7A, 0x76, 0x19, 0x0B, 0x94, 0x28,
                                0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x00, 0x00, 0x00, 0x00, 0x01};
  HostileSender late_answers(Lab(), 1, {control_answer});
  EXPECT_EQ(Body("/scan"), JsonScan(0, kMac, "off"));
  for (const std::string& line : Server->ReadAllLines(milliseconds(300))) {
    EXPECT_FALSE(line.starts_with("Turned")) << line;
  }
}

// Sends `datagram` once from the device port of socket namespace `index` to
// the host.
void SendOnceFromDevicePort(const TestLab& lab, int index, const Bytes& datagram) {
  std::string error;
  lab.RunInNamespace(lab.SocketNamespace(index), [&error, &datagram, host = lab.HostAddress()] {
       const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
       sockaddr_in local{};
       local.sin_family = AF_INET;
       local.sin_port = htons(10000);
       sockaddr_in target = local;
       inet_pton(AF_INET, host.c_str(), &target.sin_addr);
       if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
           sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                  sizeof target) != static_cast<ssize_t>(datagram.size())) {
         error = "cannot send from the device port";
       }
       if (fd >= 0) close(fd);
     }).join();
  if (!error.empty()) throw std::runtime_error(error);
}

// While a switch command waits the second before its control datagram, a
// discovery answer from another socket arrives (such as a late answer to an
// earlier command's discovery). The switched socket's confirmation is still
// this command's result.
TEST_F(Faults, StrayDiscoveryAnswerDuringASwitchLosesNoConfirmation) {
  BuildLab(2);
  StartSocket(0);
  StartServer({"-t", "10"});
  std::future<HttpReply> reply =
      std::async(std::launch::async, [&] { return Get(Lab(), kHttpPort, "/on/" + std::string(kMac)); });
  // The subscription follows the discovery answer at once; the control
  // datagram a second later.
  ASSERT_TRUE(EventuallyHolds([&] { return !SocketLog(0, "cl").empty(); })) << "the socket was not found";
  const Bytes discovery_answer = {'h', 'd', 0x00, 0x18, 'q', 'g', 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                                  0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  SendOnceFromDevicePort(Lab(), 1, discovery_answer);
  EXPECT_EQ(reply.get().Body, kResultTrue);
  const auto controls = SocketLog(0, "dc");
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].Bytes.back(), 1) << "the socket was switched on";
}

// --- commands whose clients leave, half-close or fire and forget -----------------

// The request for `target` as a script sends it: HTTP/1.0, no headers.
std::string ScriptRequest(const std::string& target) { return "GET " + target + " HTTP/1.0\r\n\r\n"; }

// A command waits its turn while another runs; its client gives up meanwhile
// (a script's time-out, a closed browser). Every command whose request was
// read still runs in its turn: its socket is switched, and its answer goes
// nowhere. The command queued behind it runs too.
TEST_F(Faults, CommandWhoseClientLeftBeforeItsTurnStillRuns) {
  BuildLab(2);
  StartSocket(0);
  StartSocket(1, {"--mac", kOtherMac});
  StartServer({"-t", "5"});
  const std::string absent_mac = "22-33-44-55-66-77";
  // No socket has this address: the command holds its turn for its whole
  // time-out. Its discovery datagram shows that it runs.
  std::future<HttpReply> running =
      std::async(std::launch::async, [&] { return Get(Lab(), kHttpPort, "/on/" + absent_mac); });
  const auto asked_for = [&](int socket, std::uint8_t first_mac_byte) {
    const auto discoveries = SocketLog(socket, "qg");
    return std::count_if(discoveries.begin(), discoveries.end(),
                         [&](const LoggedDatagram& datagram) { return datagram.Bytes.at(6) == first_mac_byte; });
  };
  ASSERT_TRUE(EventuallyHolds([&] { return asked_for(0, 0x22) > 0; })) << "the first command did not start";
  for (const HangUp how : {HangUp::kClose, HangUp::kReset}) {
    SendAndHangUp(Lab(), kHttpPort, "GET /on/" + kOtherMac + " HTTP/1.1\r\n\r\n", milliseconds(0), how);
  }
  std::future<HttpReply> waiting =
      std::async(std::launch::async, [&] { return Get(Lab(), kHttpPort, "/off/" + std::string(kMac)); });
  EXPECT_EQ(running.get().Body, kResultFalse);
  EXPECT_EQ(waiting.get().Body, kResultTrue);
  EXPECT_EQ(Controls(1, 1), 2u) << "a command whose client had left did not switch its socket";
  EXPECT_EQ(Controls(0, 0), 1u);
  ExpectAliveAndClean(*Server);
}

// A client that ends its sending side once its request is out, as netcat,
// socat and many scripts do, waits for its answer all the same: it gets it,
// alone and behind a command that waits out its time-out.
struct HalfClosingCase {
  std::string name;
  std::string target;
  std::string body;  // "scan" stands for the scan answer of socket 0
  int switched_to;   // the state the command switches socket 0 to, or -1
};

void PrintTo(const HalfClosingCase& c, std::ostream* out) { *out << c.name; }

class HalfClosingClient : public Faults, public ::testing::WithParamInterface<HalfClosingCase> {};

TEST_P(HalfClosingClient, GetsItsAnswerAloneAndQueued) {
  const HalfClosingCase& c = GetParam();
  BuildLab(1);
  StartSocket(0, c.switched_to == 0 ? std::vector<std::string>{"--state", "1"} : std::vector<std::string>{});
  StartServer({"-t", "2"});
  const std::string expected = c.body == "scan" ? JsonScan(0, kMac, c.switched_to == 0 ? "on" : "off") : c.body;
  for (const bool queued : {false, true}) {
    std::future<HttpReply> blocker;
    if (queued) {
      // No socket has this address: the command waits out its time-out.
      blocker = std::async(std::launch::async, [&] { return Get(Lab(), kHttpPort, "/on/" + kOtherMac); });
      ASSERT_TRUE(EventuallyHolds([&] { return !SocketLog(0, "qg").empty(); })) << "the blocker did not start";
    }
    const std::size_t controls_before = Controls(0, 1) + Controls(0, 0);
    const RawReply raw = SendRaw(Lab(), kHttpPort, ScriptRequest(c.target), seconds(30), AfterRequest::kEndSending);
    const std::string where = queued ? " (queued)" : " (alone)";
    EXPECT_TRUE(raw.Closed) << c.target << where;
    const HttpReply reply = ParseReply(raw.Bytes);
    EXPECT_EQ(reply.StatusLine, kOk) << c.target << where;
    EXPECT_EQ(reply.Body, expected) << c.target << where;
    if (c.switched_to >= 0) {
      EXPECT_EQ(Controls(0, 1) + Controls(0, 0), controls_before + 1) << c.target << where;
      EXPECT_EQ(SocketLog(0, "dc").back().Bytes.back(), c.switched_to) << c.target << where;
    }
    if (queued) {
      EXPECT_EQ(blocker.get().Body, kResultFalse);
    }
  }
  ExpectAliveAndClean(*Server);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, HalfClosingClient,
    ::testing::Values(HalfClosingCase{"On", "/on/" + std::string(kMac), kResultTrue, 1},
                      HalfClosingCase{"Off", "/off/" + std::string(kMac), kResultTrue, 0},
                      HalfClosingCase{"Scan", "/scan", "scan", -1},
                      HalfClosingCase{"NoMac", "/on/", "Invalid MacAddress!", -1}),
    [](const ::testing::TestParamInfo<HalfClosingCase>& info) { return info.param.name; });

// A script that sends its command and closes without reading the answer:
// the command runs every time, and its socket switches.
TEST_F(Faults, FireAndForgetCommandsSwitchTheSocketEveryTime) {
  BuildLab(1);
  StartSocket(0);
  StartServer({"-t", "3"});
  constexpr std::size_t kRounds = 4;
  for (std::size_t round = 1; round <= kRounds; ++round) {
    for (const auto& [target, state] : {std::pair{"/on/", 1}, std::pair{"/off/", 0}}) {
      SendAndHangUp(Lab(), kHttpPort, ScriptRequest(target + std::string(kMac)), milliseconds(0), HangUp::kClose);
      ASSERT_TRUE(EventuallyHolds([&] { return Controls(0, static_cast<std::uint8_t>(state)) == round; }))
          << target << " in round " << round << " did not switch the socket";
    }
  }
  // One control each: nothing ran twice.
  EXPECT_EQ(Controls(0, 1), kRounds);
  EXPECT_EQ(Controls(0, 0), kRounds);
  ExpectAliveAndClean(*Server);
}

// Commands that arrive while the queue is full are refused at once with 503
// and never switch the socket; every switch answered true went out as a
// control, and every control belongs to such an answer.
TEST_F(Faults, CommandsBeyondTheQueuesDepthAreRefusedAtOnceAndNeverRun) {
  BuildLab(1);
  StartSocket(0);
  constexpr int kTimeout = 4;
  StartServer({"-t", std::to_string(kTimeout)});
  // No socket has this address: the command holds its turn for its whole
  // time-out, while the others arrive. Each reply is stamped when it ends.
  using Stamped = std::pair<RawReply, std::chrono::steady_clock::time_point>;
  const auto send = [&](const std::string& target) {
    return std::async(std::launch::async, [&, target] {
      RawReply raw = SendRaw(Lab(), kHttpPort, ScriptRequest(target), seconds(120));
      return Stamped{std::move(raw), std::chrono::steady_clock::now()};
    });
  };
  std::future<Stamped> blocker = send("/on/" + kOtherMac);
  ASSERT_TRUE(EventuallyHolds([&] { return !SocketLog(0, "qg").empty(); })) << "the blocker did not start";
  constexpr std::size_t kDepth = 16;  // the commands that may wait
  constexpr std::size_t kBeyond = 4;
  std::vector<std::future<Stamped>> commands;
  for (std::size_t i = 0; i < kDepth + kBeyond; ++i) commands.push_back(send("/on/" + std::string(kMac)));
  const Stamped blocked = blocker.get();
  EXPECT_EQ(ParseReply(blocked.first.Bytes).Body, kResultFalse);
  std::size_t refused = 0;
  std::size_t switched = 0;
  for (auto& command : commands) {
    const auto [raw, ended] = command.get();
    const HttpReply reply = ParseReply(raw.Bytes);
    if (reply.Status == 503) {
      ++refused;
      EXPECT_EQ(reply.Header("retry-after"), std::to_string(kTimeout));
      EXPECT_LT(ended, blocked.second) << "a refusal came only after a turn: not at once";
    } else {
      EXPECT_EQ(reply.Body, kResultTrue);
      if (reply.Body == kResultTrue) ++switched;
    }
  }
  EXPECT_EQ(refused, kBeyond);
  EXPECT_EQ(switched, kDepth);
  EXPECT_EQ(Controls(0, 1), switched) << "controls that no answer accounts for";
  EXPECT_EQ(Controls(0, 0), 0u);
  ExpectAliveAndClean(*Server);
}

// --- two commands at once --------------------------------------------------------

struct CommandPair {
  std::string name;
  std::string first_target;
  std::string second_target;
  std::string first_body;  // "scan" stands for the scan answer of socket 0, state off
  std::string second_body;
};

void PrintTo(const CommandPair& pair, std::ostream* out) { *out << pair.name; }

class TwoCommandsAtOnce : public Faults, public ::testing::WithParamInterface<CommandPair> {};

// Socket 1 answers from another port than the device port, so the program
// never hears it: commands for it fail, and scans see only socket 0.
TEST_P(TwoCommandsAtOnce, BothWaitTheirTurnAndGetTheirOwnAnswers) {
  BuildLab(2);
  StartSocket(0);
  StartSocket(1, {"--mac", kOtherMac, "--reply-port", "10001"});
  StartServer({"-t", "3"});
  // Let the start-up scan find socket 0 first: answers are not matched to
  // requests, so its late answer could otherwise reach a command's worker.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (Get(Lab(), kHttpPort, "/mac").Body.find(kMac) != std::string::npos) break;
    std::this_thread::sleep_for(milliseconds(100));
  }
  const auto expected = [&](const std::string& body) { return body == "scan" ? JsonScan(0, kMac, "off") : body; };

  HttpReply first;
  HttpReply second;
  {
    std::jthread first_client([&] { first = Get(Lab(), kHttpPort, GetParam().first_target); });
    std::jthread second_client([&] { second = Get(Lab(), kHttpPort, GetParam().second_target); });
  }
  EXPECT_EQ(first.StatusLine, kOk);
  EXPECT_EQ(second.StatusLine, kOk);
  EXPECT_EQ(first.Body, expected(GetParam().first_body)) << GetParam().first_target;
  EXPECT_EQ(second.Body, expected(GetParam().second_body)) << GetParam().second_target;
  ExpectAliveAndClean(*Server);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TwoCommandsAtOnce,
    ::testing::Values(CommandPair{"OnAndOn", "/on/" + std::string(kMac), "/on/" + kOtherMac, kResultTrue, kResultFalse},
                      CommandPair{"ScanAndOff", "/scan", "/off/" + kOtherMac, "scan", kResultFalse}),
    [](const ::testing::TestParamInfo<CommandPair>& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::test
