/*
 * Sends one request through SendRaw and parses the answer, turning a connection left open or a
 * missing head into a failed check while still returning what was parsed.
 */
#include "tests/support/http_client/fetch.h"

#include <gtest/gtest.h>

#include "tests/support/http_client/client_connection.h"
#include "tests/support/http_client/request_text.h"

namespace tavro::test {

HttpReply Fetch(std::uint16_t port, std::string_view method, std::string_view target, std::string_view authorization) {
  const RawReply raw = SendRaw(port, RequestText(method, target, authorization));
  // EXPECT_TRUE rather than ASSERT_TRUE, which needs a function returning void.
  EXPECT_TRUE(raw.Closed) << "the server kept the connection open";
  return ParseExpectingHead(raw.Bytes);
}

HttpReply ParseExpectingHead(std::string_view raw) {
  HttpReply reply = ParseReply(raw);
  if (!reply.HasHead) ADD_FAILURE() << "no complete response head in: " << raw;
  return reply;
}

}  // namespace tavro::test
