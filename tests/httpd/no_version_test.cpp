// A program without its version record cannot build either page: the request
// is answered with 500 and the reading error's message.
#include <gtest/gtest.h>

#include "httpd/http_server.h"
#include "tests/support/http_client/fetch.h"
#include "tests/support/http_client/free_port.h"

namespace tavro {
namespace {

TEST(THTTPServerWithoutVersion, PagesAnswer500WithTheResourceError) {
  THTTPServer server(test::FreePort(), 0);
  server.Start();
  for (const char* path : {"/", "/mac"}) {
    const test::HttpReply reply = test::Fetch(server.ListeningPort(), "GET", path);
    EXPECT_EQ(reply.StatusLine, "HTTP/1.1 500 Internal Server Error") << path;
    EXPECT_EQ(reply.Header("content-type"), "text/html; charset=ISO-8859-1") << path;
    EXPECT_EQ(reply.Body, "Resource \"1\" not found") << path;
  }
}

}  // namespace
}  // namespace tavro
