// The tests' HTTP client (tests/support/http_client) inside a TestLab: each
// connection's socket is made in the lab's host namespace, so that it reaches
// 127.0.0.1 there, where the program under test listens; the exchange itself
// is the basic client's.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/http_client/basic_authorization.h"
#include "tests/support/http_client/client_connection.h"
#include "tests/support/http_client/http_reply.h"
#include "tests/support/test_lab.h"

namespace tavro::test {

// The basic client's names, as the lab's tests use them.
using test::BasicAuthorization;
using test::HangUp;
using test::HttpReply;
using test::ParseReply;
using test::AfterRequest;
using test::RawReply;

// A connection to 127.0.0.1:`port` of the lab's host namespace. Throws
// std::runtime_error when it cannot be made.
std::unique_ptr<test::ClientConnection> ConnectInHost(const TestLab& lab, int port);

// Sends `request` as given, then does what `after` says with the sending
// side, and reads until the server ends the connection or `timeout` passes
// (see ClientConnection::Exchange). Throws std::runtime_error when it cannot
// connect.
RawReply SendRaw(const TestLab& lab, int port, const std::string& request,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30),
                 AfterRequest after = AfterRequest::kKeepSending);

// RequestText(method, target, authorization) sent with SendRaw, the reply
// taken apart.
HttpReply Get(const TestLab& lab, int port, const std::string& target, const std::string& authorization = "",
              const std::string& method = "GET");

// Connects, sends `bytes`, waits `pause` and leaves the way `how` says,
// without reading anything.
void SendAndHangUp(const TestLab& lab, int port, const std::string& bytes, std::chrono::milliseconds pause,
                   HangUp how);

}  // namespace tavro::test
