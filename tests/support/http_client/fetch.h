// Requests of the unit tests on 127.0.0.1, with the GoogleTest checks that
// every answer there must pass: the server closes the connection after one
// response, and the response has a whole head.
#pragma once

#include <cstdint>
#include <string_view>

#include "tests/support/http_client/http_reply.h"

namespace tavro::test {

// Sends RequestText(method, target, authorization) to 127.0.0.1:`port` and
// parses the reply. Fails the current test when the server leaves the
// connection open or the reply has no whole head.
HttpReply Fetch(std::uint16_t port, std::string_view method, std::string_view target,
                std::string_view authorization = "");

// ParseReply(raw), failing the current test when `raw` holds no whole head.
HttpReply ParseExpectingHead(std::string_view raw);

}  // namespace tavro::test
