// Many connections to the program under test at once, for load tests. They
// are made inside the lab's host namespace and then driven from the calling
// thread by one poll loop, so thousands need no thread each.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/http_client/raw_reply.h"
#include "tests/support/test_lab.h"

namespace tavro::test {

class ConnectionSwarm {
 public:
  // Opens `count` connections to 127.0.0.1:`port` together and returns once
  // every one is established. Raises this process's limit of open files as
  // needed (the hard limit too, which needs root). Throws std::runtime_error
  // when a connection cannot be made or the limit not raised.
  ConnectionSwarm(const TestLab& lab, int port, int count);
  // Closes every connection that is still open.
  ~ConnectionSwarm();

  ConnectionSwarm(const ConnectionSwarm&) = delete;
  ConnectionSwarm& operator=(const ConnectionSwarm&) = delete;

  // Sends `bytes` on every connection.
  void SendAll(const std::string& bytes);

  // Reads every connection until the server has ended each one or `timeout`
  // has passed. Meanwhile, once per `trickle_interval`, sends the next byte of
  // `trickle` on every connection the server has not ended. Call it once.
  std::vector<test::RawReply> ReadUntilClosed(std::chrono::milliseconds timeout, const std::string& trickle = "",
                                              std::chrono::milliseconds trickle_interval = std::chrono::seconds(1));

 private:
  // Connects every socket and waits until each connection is established.
  void Establish(const TestLab& lab, int port);

  std::vector<int> Sockets;  // one per connection; -1 once closed
};

}  // namespace tavro::test
