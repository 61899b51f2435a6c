// A socket on another subnet, behind a router that forwards between the
// host's subnet and the socket's, as a router between a LAN and a VLAN does:
// broadcasts do not cross it, so only --host with the socket's own address
// reaches it, in every mode. Socket 0 is on the host's subnet, socket 1
// (another MAC address) behind the router.
#include "tests/e2e/lab_http_client.h"
#include "tests/e2e/scenario.h"
#include "tests/e2e/server_watch.h"

namespace tavro::test {
namespace {

constexpr int kRoutedHttpPort = 8080;
constexpr const char* kNearMac = "7A-76-19-0B-94-28";
constexpr const char* kFarMac = "7A-76-19-0B-94-29";

class OtherNetwork : public Scenario {
 protected:
  void SetUp() override {
    BuildLab(1, 1);
    ASSERT_TRUE(Lab().Routed(1));
    StartSocket(0, {"--mac", kNearMac});
    StartSocket(1, {"--mac", kFarMac, "--state", "1"});
  }

  std::string Near() { return Lab().SocketAddress(0); }
  std::string Far() { return Lab().SocketAddress(1); }
  std::string Host() { return "--host=" + Far(); }
};

// Through the router to the socket's own address; the socket's state and the
// switch come back the same way.
TEST_F(OtherNetwork, HostReachesTheSocketInEveryConsoleMode) {
  EXPECT_EQ(RunTavroCtl({"-q", "-s", Host()}).Output, (Lines{"Scanned WiFi Socket: " + Far() + ", " + kFarMac + ", on"}));
  EXPECT_EQ(RunTavroCtl({"-q", "-s", "--all", Host()}).Output,
            (Lines{"Scanned WiFi Socket: " + Far() + ", " + kFarMac + ", on"}));
  EXPECT_EQ(RunTavroCtl({"-f", kFarMac, Host()}).Output,
            (Lines{"Discovering...", "Found WiFi Socket: " + Far(), "Turned Off"}));
  EXPECT_EQ(RunTavroCtl({"-q", std::string("--state=") + kFarMac, Host()}).Output,
            (Lines{"Scanned WiFi Socket: " + Far() + ", " + kFarMac + ", off"}));
  EXPECT_EQ(RunTavroCtl({Host(), "-o", kFarMac}).Output,
            (Lines{"Discovering...", "Found WiFi Socket: " + Far(), "Turned On"}));
  EXPECT_TRUE(SocketLog(0).empty()) << "a datagram to the far socket's address reached the near one";
  // The scans and discoveries went to the far socket's own address.
  EXPECT_FALSE(SocketLog(1, "qa").empty());
  EXPECT_FALSE(SocketLog(1, "qg").empty());
}

// Without --host the broadcasts stay on the host's subnet: the far socket
// is never asked, and only the near one answers.
TEST_F(OtherNetwork, WithoutHostNothingReachesTheSocket) {
  EXPECT_EQ(RunTavroCtl({"-q", "-s", "--all"}).Output,
            (Lines{"Scanned WiFi Socket: " + Near() + ", " + kNearMac + ", off"}));
  EXPECT_EQ(RunTavroCtl({"-q", std::string("--state=") + kFarMac, "-t", "1"}).Output, (Lines{"not found!"}));
  EXPECT_EQ(RunTavroCtl({"-o", kFarMac, "-t", "1"}).Output, (Lines{"Discovering...", "not found!"}));
  EXPECT_EQ(RunTavroCtl({"-f", kFarMac, "-t", "1"}).Output, (Lines{"Discovering...", "not found!"}));
  EXPECT_TRUE(SocketLog(1).empty()) << "a broadcast crossed the router";
  EXPECT_FALSE(SocketLog(0, "qg").empty()) << "the discoveries did not go out";
}

// A network's broadcast address, as on a machine with several networks:
// every socket of that network is asked, the scan goes out as a broadcast.
TEST_F(OtherNetwork, SubnetBroadcastAddressAsksTheWholeSubnet) {
  const std::string host_address = Lab().HostAddress();
  const std::string broadcast = host_address.substr(0, host_address.rfind('.')) + ".255";
  EXPECT_EQ(RunTavroCtl({"-q", "-s", "--all", "--host=" + broadcast}).Output,
            (Lines{"Scanned WiFi Socket: " + Near() + ", " + kNearMac + ", off"}));
  EXPECT_TRUE(SocketLog(1).empty());
}

TEST_F(OtherNetwork, HostServesTheHttpModeToo) {
  std::unique_ptr<Process> server = StartTavroCtl({"-q", "-l", std::to_string(kRoutedHttpPort), Host(), "-t", "5"});
  ASSERT_TRUE(WaitUntilServing(Lab(), kRoutedHttpPort)) << "the server did not start";
  EXPECT_EQ(Get(Lab(), kRoutedHttpPort, "/scan").Body,
            "{\"result\": true, \"ip\": \"" + Far() + "\", \"mac\": \"" + kFarMac + "\", \"state\": \"on\"}");
  EXPECT_EQ(Get(Lab(), kRoutedHttpPort, std::string("/off/") + kFarMac).Body, "{\"result\": true}");
  EXPECT_EQ(Get(Lab(), kRoutedHttpPort, std::string("/state/") + kFarMac).Body,
            "{\"result\": true, \"ip\": \"" + Far() + "\", \"mac\": \"" + kFarMac + "\", \"state\": \"off\"}");
  EXPECT_EQ(Get(Lab(), kRoutedHttpPort, "/sockets").Body,
            "{\"result\": true, \"sockets\": [{\"ip\": \"" + Far() + "\", \"mac\": \"" + kFarMac +
                "\", \"state\": \"off\"}]}");
  EXPECT_TRUE(SocketLog(0).empty());
}

TEST_F(OtherNetwork, AddressThatIsNoIpv4AddressEndsTheRun) {
  for (const std::string address : {"socket.lan", "10.214.1", "10.214.1.300", ""}) {
    const RunResult run = RunTavroCtl({"-s", "--host=" + address});
    ASSERT_TRUE(run.Ended) << address;
    EXPECT_EQ(run.Output, (Lines{"Invalid host address!"})) << address;
    EXPECT_EQ(run.ExitCode, 0);
  }
  const RunResult http = RunTavroCtl({"-l", std::to_string(kRoutedHttpPort), "--host=x"});
  EXPECT_EQ(http.Output, (Lines{"Invalid host address!"}));
  EXPECT_TRUE(SocketLog(0).empty());
  EXPECT_TRUE(SocketLog(1).empty());
}

}  // namespace
}  // namespace tavro::test
