// A plain HTTP client for the tests: it sends bytes exactly as given and
// returns exactly what the server wrote until it closed the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::test {

struct RawReply {
  std::string Bytes;     // everything the server sent
  bool Closed = false;   // the server closed the connection (rather than the client giving up)
  bool Reset = false;    // the connection ended with a reset
};

// Connects to `host` (an IPv4 or IPv6 literal) and `port`, sends `request`
// (which may be empty, or an incomplete request), keeps its own side open, and
// reads until the server closes or `limit` passes.
RawReply SendRaw(std::uint16_t port, std::string_view request,
                 std::chrono::milliseconds limit = std::chrono::seconds(30), const std::string& host = "127.0.0.1");

// A connection that has sent a request and can then be dropped with a reset,
// as a client that goes away while it waits does.
class AbortingClient {
 public:
  AbortingClient(std::uint16_t port, std::string_view request);
  ~AbortingClient();
  void Abort();

 private:
  struct Connection;
  std::unique_ptr<Connection> Open;
};

struct Reply {
  std::string StatusLine;                     // "HTTP/1.1 200 OK"
  int Status = 0;
  std::map<std::string, std::string> Headers; // names in lower case
  std::string Body;
  std::string Head;                           // status line and headers, up to the empty line
  std::string Raw;

  std::optional<std::string> Header(const std::string& lower_case_name) const;
};

// Splits the bytes of one response. Fails the current test when they do not
// form a response with a complete head.
Reply ParseReply(const std::string& raw);

// "GET <path> HTTP/1.1" with a Host header and, when not empty, the given
// Authorization value; then the empty line.
std::string RequestText(std::string_view method, std::string_view target, std::string_view authorization = "");

// Sends RequestText(...) to 127.0.0.1 and parses the reply.
Reply Fetch(std::uint16_t port, std::string_view method, std::string_view target,
            std::string_view authorization = "");

// A TCP port that was free on every local address a moment ago.
std::uint16_t FreePort();

// "Basic " and the Base64 form of `user_and_password`.
std::string BasicAuthorization(std::string_view user_and_password);

}  // namespace tavro::test
