// A raw HTTP client for end-to-end tests: sends bytes as given to a port on
// 127.0.0.1 inside the lab's host namespace and reads until the server
// closes, so tests see the response byte for byte.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "tests/support/test_lab.h"

namespace tavro::testing {

struct HttpReply {
  std::string Raw;         // every byte received
  std::string StatusLine;  // "HTTP/1.1 200 OK"
  std::multimap<std::string, std::string> Headers;  // names in lower case
  std::string Body;

  std::string Header(const std::string& lower_case_name) const;  // "" when absent
  bool HasHeader(const std::string& lower_case_name) const;
};

// Sends `request` and reads the reply until the connection closes or
// `timeout` passes. Throws std::runtime_error when it cannot connect.
HttpReply SendRaw(const TestLab& lab, int port, const std::string& request,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

// "GET <target> HTTP/1.1" with a Host header and, when given, an
// "Authorization" header with `authorization` as its value.
HttpReply Get(const TestLab& lab, int port, const std::string& target, const std::string& authorization = "",
              const std::string& method = "GET");

// "Basic " and the Base64 form of `user_colon_password`.
std::string BasicAuthorization(const std::string& user_colon_password);

}  // namespace tavro::testing
