#include "tests/support/http_client/client_connection.h"

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <optional>
#include <thread>

#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace tavro::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Runs every handler of `context` until none is pending, also after an
// earlier run that ran out of work.
void RunToEnd(asio::io_context& context) {
  context.restart();
  context.run();
}

}  // namespace

struct ClientConnection::State {
  asio::io_context Context;
  tcp::socket Socket{Context};
  asio::ip::address Host;
};

ClientConnection::ClientConnection(const std::string& host) : Inner(std::make_unique<State>()) {
  Inner->Host = asio::ip::make_address(host);
  Inner->Socket.open(Inner->Host.is_v6() ? tcp::v6() : tcp::v4());
}

ClientConnection::~ClientConnection() = default;

// Asynchronous, like every step here: a signal (libFuzzer's timer) then
// cannot cut a call short, since the reactor simply waits again.
void ClientConnection::Connect(std::uint16_t port) {
  error_code result;
  Inner->Socket.async_connect(tcp::endpoint(Inner->Host, port), [&](error_code error) { result = error; });
  RunToEnd(Inner->Context);
  if (result) throw boost::system::system_error(result, "connect to port " + std::to_string(port));
}

void ClientConnection::Send(std::string_view bytes) {
  // A server that has closed or reset simply ends the sending.
  asio::async_write(Inner->Socket, asio::buffer(bytes.data(), bytes.size()), [](error_code, std::size_t) {});
  RunToEnd(Inner->Context);
}

RawReply ClientConnection::Exchange(std::string_view request, std::chrono::milliseconds limit, AfterRequest after) {
  tcp::socket& socket = Inner->Socket;
  RawReply reply;
  const Clock::time_point start = Clock::now();
  // Made for that mode alone: the other modes keep a context with the
  // socket's work only (a timer's service changes how it runs on Windows).
  std::optional<asio::steady_timer> end_later;
  if (after == AfterRequest::kEndSendingLater) end_later.emplace(Inner->Context);
  // Sending and reading go on side by side: a server may answer, and close,
  // before it has read the whole request.
  asio::async_write(socket, asio::buffer(request.data(), request.size()), [&](error_code error, std::size_t) {
    // A server that has gone ends the sending; what it sent is still read.
    if (error) return;
    if (after == AfterRequest::kEndSending) socket.shutdown(tcp::socket::shutdown_send, error);
    if (after != AfterRequest::kEndSendingLater) return;
    end_later->expires_after(kEndSendingAfter);
    end_later->async_wait([&](error_code waited) {
      error_code ignored;
      if (!waited && !reply.Closed) socket.shutdown(tcp::socket::shutdown_send, ignored);
    });
  });
  std::array<char, 4096> chunk;
  std::function<void()> read_more = [&] {
    socket.async_read_some(asio::buffer(chunk), [&](error_code error, std::size_t count) {
      reply.Bytes.append(chunk.data(), count);
      if (!error) return read_more();
      reply.Closed = true;
      reply.Reset = error == asio::error::connection_reset;
      reply.After = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    });
  };
  read_more();
  Inner->Context.restart();
  Inner->Context.run_for(limit);
  const RawReply result = reply;
  // The handlers still pending refer to this frame: they end here, and what
  // they do to `reply` no longer counts.
  error_code ignored;
  socket.cancel(ignored);
  if (end_later) end_later->cancel();
  RunToEnd(Inner->Context);
  return result;
}

void ClientConnection::Leave(HangUp how) {
  if (how == HangUp::kReset) Inner->Socket.set_option(asio::socket_base::linger(true, 0));  // close sends a reset
  Inner->Socket.close();
}

std::uint16_t ClientConnection::LocalPort() const { return Inner->Socket.local_endpoint().port(); }

bool ClientConnection::WaitUntilDelivered([[maybe_unused]] std::chrono::milliseconds limit) {
#ifdef __linux__
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    int unacknowledged = 0;
    if (ioctl(Inner->Socket.native_handle(), SIOCOUTQ, &unacknowledged) != 0) return false;
    if (unacknowledged == 0) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
#else
  return false;
#endif
}

bool LoopbackIpv6Available() {
  asio::io_context context;
  tcp::acceptor probe(context);
  error_code error;
  probe.open(tcp::v6(), error);
  if (!error) probe.bind({asio::ip::address_v6::loopback(), 0}, error);
  return !error;
}

RawReply SendRaw(std::uint16_t port, std::string_view request, std::chrono::milliseconds limit,
                 const std::string& host, AfterRequest after) {
  ClientConnection connection(host);
  connection.Connect(port);
  return connection.Exchange(request, limit, after);
}

}  // namespace tavro::test
