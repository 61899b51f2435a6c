// The socket list ("/sockets") and one socket's state ("/state/MAC") in the
// request handling of THTTPServer, without client connections (commands are
// answered by the server's thread, so the servers are started on a port of
// the system's choosing that nothing connects to): that they need the
// credentials, and what the request answers when its time-out comes before
// the result. Which paths they are: tests/httpd/http_server_routing_test.cpp.
#include <gtest/gtest.h>

#include "httpd/http_server.h"
#include "httpd/result_text.h"
#include "tests/httpd/controller_stand_in.h"
#include "tests/support/recording_exchange.h"

namespace tavro {
namespace {

using test::ControllerStandIn;

constexpr const char* kStateMac = "AA-BB-CC-DD-EE-FF";

TEST(SocketRoutes, NeedTheCredentialsAsEveryPathDoes) {
  for (const char* path : {"/sockets", "/state/AA-BB-CC-DD-EE-FF"}) {
    ControllerStandIn controller;
    THTTPServer server(0, 0);
    server.SetCredentials("user", "secret");
    controller.Attach(server, [&](const std::string&, const std::string&) { server.SetResponse("done"); });
    server.Start();
    EXPECT_EQ(test::Handle([&](const auto& e) { server.OnCommandGet(e); }, path).Status, 401) << path;
    EXPECT_TRUE(controller.Calls().empty()) << path;
  }
}

// A socket list whose time-out comes first answers with what the controller
// stored without waking it; one whose result comes answers with that; one
// that stored nothing answers {"result": false}, as every command does.
TEST(SocketRoutes, InterimTextIsTheAnswerWhenNoResultCame) {
  struct Case {
    std::vector<std::string> Interim;  // stored in this order
    std::string Result;                // handed over last, unless empty
    std::string Body;
  };
  const std::string some = SocketsResult({SocketObject("10.0.0.2", kStateMac, "on")});
  const std::string more = SocketsResult({SocketObject("10.0.0.2", kStateMac, "on"), SocketObject("10.0.0.3", kStateMac, "off")});
  for (const Case& c : {Case{{kNoSockets}, "", kNoSockets}, Case{{kNoSockets, some}, "", some},
                        Case{{kNoSockets, some}, more, more}, Case{{}, "", "{\"result\": false}"}}) {
    ControllerStandIn controller;
    THTTPServer server(0, 0);
    controller.Attach(server, [&](const std::string&, const std::string&) {
      for (const std::string& text : c.Interim) server.SetInterimResponse(text);
      if (!c.Result.empty()) server.SetResponse(c.Result);
    });
    server.Start();
    EXPECT_EQ(test::Handle([&](const auto& e) { server.OnCommandGet(e); }, "/sockets").Body, c.Body) << c.Body;
  }
}

TEST(SocketRoutes, InterimTextStoredWhileNoCommandWaitsIsDropped) {
  ControllerStandIn controller;
  THTTPServer server(0, 0);
  controller.Attach(server);
  server.Start();
  server.SetInterimResponse(SocketsResult({SocketObject("10.0.0.2", kStateMac, "on")}));
  EXPECT_EQ(test::Handle([&](const auto& e) { server.OnCommandGet(e); }, "/sockets").Body, "{\"result\": false}");
}

TEST(SocketListText, ListsEverySocketInOrderOrNone) {
  EXPECT_EQ(SocketsResult({}), "{\"result\": false, \"sockets\": []}");
  EXPECT_EQ(SocketsResult({SocketObject("10.0.0.2", "7A-76-19-0B-94-28", "off"),
                           SocketObject("10.0.0.3", "7A-76-19-0B-94-29", "on")}),
            "{\"result\": true, \"sockets\": [{\"ip\": \"10.0.0.2\", \"mac\": \"7A-76-19-0B-94-28\", \"state\": "
            "\"off\"}, {\"ip\": \"10.0.0.3\", \"mac\": \"7A-76-19-0B-94-29\", \"state\": \"on\"}]}");
}

}  // namespace
}  // namespace tavro
