// The HTTP mode of TavroCtl.exe under wine, inside a private lab, against a
// simulated socket: one server run answers the help page and a switch.

#include "httpd/help_page.h"
#include "tests/e2e/lab_http_client.h"
#include "tests/e2e/server_watch.h"
#include "tests/windows_e2e/wine_scenario.h"

namespace tavro::test {
namespace {

constexpr int kHttpPort = 8080;
const std::string kTitle = "TavroCtl v1.0.0.0";

class WindowsHttp : public WineScenario {};

TEST_F(WindowsHttp, AnswersTheHelpPageAndASwitchRequest) {
  StartSocket(0, {"--state", "0"});
  std::unique_ptr<Process> server = StartTavroCtl({"-l", std::to_string(kHttpPort)});
  // wine's start-up included
  ASSERT_TRUE(WaitUntilServing(Lab(), kHttpPort, seconds(120))) << "the server did not start";
  // The start lines follow the listener's start; the server may answer first.
  EXPECT_EQ(server->ReadLine(seconds(30)), "Listening...");
  EXPECT_EQ(server->ReadLine(seconds(30)), "http://localhost:8080/");

  const HttpReply on = Get(Lab(), kHttpPort, "/on/" + std::string(kMac));
  EXPECT_EQ(on.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(on.Body, "{\"result\": true}");
  // Both lines are out before the answer is handed over.
  EXPECT_EQ(server->ReadAllLines(milliseconds(500)),
            (Lines{"Found WiFi Socket: " + Lab().SocketAddress(0), "Turned On"}));
  const auto controls = SocketLog(0, "dc");
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls.front().Bytes.back(), 1);

  // A scan fills in the MAC address that the help page's links carry.
  const HttpReply scan = Get(Lab(), kHttpPort, "/scan");
  EXPECT_EQ(scan.Body, "{\"result\": true, \"ip\": \"" + Lab().SocketAddress(0) + "\", \"mac\": \"" +
                           std::string(kMac) + "\", \"state\": \"on\"}");
  const HttpReply help = Get(Lab(), kHttpPort, "/");
  EXPECT_EQ(help.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(help.Header("content-type"), "text/html; charset=ISO-8859-1");
  EXPECT_EQ(help.Body, HelpPage(kTitle, kHttpPort, kMac));
  EXPECT_TRUE(server->Running());
}

}  // namespace
}  // namespace tavro::test
