// A raw HTTP client for end-to-end tests: sends bytes as given to a port on
// 127.0.0.1 inside the lab's host namespace and reads until the server
// closes, so tests see the response byte for byte.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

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

namespace tavro::testing {

// The raw bytes of a response, taken apart as SendRaw does.
HttpReply ParseReply(std::string raw);

// How the server ended one connection.
struct ConnectionEnd {
  HttpReply Reply;                      // everything the server sent, parsed
  bool Closed = false;                  // the server closed or reset it before the time-out
  std::chrono::milliseconds After{0};   // when that happened, from the start of the wait
};

// Like SendRaw, and also tells whether the server closed the connection
// (rather than leaving it open until `timeout`).
ConnectionEnd SendRawAndWatch(const TestLab& lab, int port, const std::string& request,
                              std::chrono::milliseconds timeout);

// How a client leaves: an orderly close (FIN), or a reset (RST, through a
// zero linger time) that makes the server's next write fail.
enum class HangUp { kClose, kReset };

// Connects, sends `bytes`, waits `pause` and leaves the way `how` says,
// without reading anything.
void SendAndHangUp(const TestLab& lab, int port, const std::string& bytes, std::chrono::milliseconds pause,
                   HangUp how);

// Raises this process's soft limit of open files to at least `count`, and the
// hard limit too when it is lower (which needs root). Throws
// std::runtime_error when the system refuses.
void RaiseOpenFileLimit(std::size_t count);

// Many connections to 127.0.0.1:`port` at once. They are opened inside the
// lab's host namespace and then driven from the calling thread by one poll
// loop, so thousands need no thread each.
class ConnectionSwarm {
 public:
  // Opens `count` connections together and returns once every one is
  // established. Raises the limit of open files as needed. Throws
  // std::runtime_error when a connection cannot be made.
  ConnectionSwarm(const TestLab& lab, int port, int count);
  // Closes every connection that is still open.
  ~ConnectionSwarm();

  ConnectionSwarm(const ConnectionSwarm&) = delete;
  ConnectionSwarm& operator=(const ConnectionSwarm&) = delete;

  // Sends `bytes` on every connection.
  void SendAll(const std::string& bytes);

  // Reads every connection until the server has closed each one or `timeout`
  // has passed. Meanwhile, once per `trickle_interval`, sends the next byte of
  // `trickle` on every connection the server has not closed. Call it once.
  std::vector<ConnectionEnd> ReadUntilClosed(std::chrono::milliseconds timeout, const std::string& trickle = "",
                                             std::chrono::milliseconds trickle_interval = std::chrono::seconds(1));

 private:
  // Connects every socket and waits until each connection is established.
  void Establish(const TestLab& lab, int port);

  std::vector<int> Sockets;  // one per connection; -1 once closed
};

}  // namespace tavro::testing
