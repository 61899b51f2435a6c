// A plain TCP client connection for the tests and the fuzz targets: it sends
// bytes exactly as given and returns exactly what the server wrote, and how
// the server ended the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/http_client/raw_reply.h"

namespace tavro::test {

inline constexpr const char* kLoopback = "127.0.0.1";

// What the client does once its request is sent: keep its sending side open,
// as a client that waits for the answer does; end it (a FIN), which a server
// may take for a client that has given up; or end it only once the server
// has not ended the connection within kEndSendingAfter, so that a server
// still waiting for the rest of an incomplete request sees its end at once,
// while one that answers at once finds its client there.
enum class AfterRequest { kKeepSending, kEndSending, kEndSendingLater };
inline constexpr std::chrono::milliseconds kEndSendingAfter{20};

// How a client leaves: an orderly close (a FIN), or a reset (an RST, through
// a zero linger time), which makes the server's next write fail.
enum class HangUp { kClose, kReset };

class ClientConnection {
 public:
  // Makes the socket for `host`, an IPv4 or IPv6 literal. The socket belongs
  // to the network namespace of the thread that makes it; everything else
  // may happen on any thread, one at a time.
  explicit ClientConnection(const std::string& host = kLoopback);
  // Closes the connection, when it is still open, in an orderly way.
  ~ClientConnection();

  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Connects to `port` of the host. Throws boost::system::system_error (a
  // std::runtime_error) when that fails.
  void Connect(std::uint16_t port);

  // Once connected: sends `bytes`, or as much of them as the server takes
  // before it goes, and returns; reads nothing.
  void Send(std::string_view bytes);

  // Once connected: sends `request` (as much of it as the server takes) and
  // reads what the server sends, until it ends the connection or `limit`
  // passes.
  RawReply Exchange(std::string_view request, std::chrono::milliseconds limit,
                    AfterRequest after = AfterRequest::kKeepSending);

  // Ends the connection the way `how` says, without reading anything.
  void Leave(HangUp how);

  // Once connected: the client's own port.
  std::uint16_t LocalPort() const;

  // Once connected: waits until the server's end has received everything
  // sent so far (the client's send queue is empty once its peer has
  // acknowledged it); false after `limit`, or where the system cannot tell.
  bool WaitUntilDelivered(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  struct State;
  std::unique_ptr<State> Inner;  // the socket and its context
};

// True when this machine has an IPv6 loopback address that a socket can
// bind, so that a server on every IPv6 address is reachable at "::1".
bool LoopbackIpv6Available();

// Connects to `host` (an IPv4 or IPv6 literal) and `port` and exchanges
// `request` (which may be empty, or an incomplete request) as
// ClientConnection::Exchange does.
RawReply SendRaw(std::uint16_t port, std::string_view request,
                 std::chrono::milliseconds limit = std::chrono::seconds(30), const std::string& host = kLoopback,
                 AfterRequest after = AfterRequest::kKeepSending);

}  // namespace tavro::test
