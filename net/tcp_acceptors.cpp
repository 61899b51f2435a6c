#include "net/tcp_acceptors.h"

#include <string>
#include <thread>

#include "net/bind_error.h"

namespace tavro::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// On POSIX systems SO_REUSEADDR only lets a restarted server bind while
// connections it closed linger in TIME_WAIT; on Windows it would let two
// servers share the port, so it stays off there.
#ifdef _WIN32
constexpr bool kReuseAddress = false;
#else
constexpr bool kReuseAddress = true;
#endif

constexpr std::chrono::milliseconds kAcceptRetryPause{100};

[[noreturn]] void ThrowBindError(const error_code& error) {
  if (error == asio::error::address_in_use) throw BindError(kAddressInUseMessage);
  throw BindError("Could not bind socket. " + error.message());
}

bool IsIpv6(const tcp::endpoint& endpoint) { return endpoint.protocol() == tcp::v6(); }

}  // namespace

TcpAcceptor::TcpAcceptor(const tcp::endpoint& endpoint) {
  error_code error;
  Acceptor.open(endpoint.protocol(), error);
  if (!error && IsIpv6(endpoint)) Acceptor.set_option(asio::ip::v6_only(true), error);
  if (!error && kReuseAddress) Acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) Acceptor.bind(endpoint, error);
  if (!error) Acceptor.listen(kListenBacklog, error);
  // Non-blocking, so that AcceptNext first takes a waiting connection with
  // one call and waits through the context only when none is there. The
  // connection is taken with Asio's own accept call, not its acceptor's:
  // that would register the socket with the context (see
  // net/connection_socket.h).
  if (!error) Acceptor.non_blocking(true, error);
  if (error) ThrowBindError(error);
}

std::optional<ConnectionSocket> TcpAcceptor::AcceptNext() {
  while (!Closing.load()) {
    error_code error;
    const ConnectionSocket::NativeHandle peer =
        asio::detail::socket_ops::accept(Acceptor.native_handle(), nullptr, nullptr, error);
    if (!error) return ConnectionSocket(peer);
    if (error == asio::error::would_block || error == asio::error::try_again) error = WaitForConnection();
    if (error == asio::error::operation_aborted) break;
    if (error) std::this_thread::sleep_for(kAcceptRetryPause);
  }
  error_code ignored;
  Acceptor.close(ignored);
  return std::nullopt;
}

error_code TcpAcceptor::WaitForConnection() {
  error_code result;
  bool done = false;
  Acceptor.async_wait(tcp::acceptor::wait_read, [&](const error_code& error) {
    result = error;
    done = true;
  });
  Context.restart();
  while (!done) Context.run_one();
  return result;
}

void TcpAcceptor::Close() {
  Closing.store(true);
  // The acceptor belongs to the thread in AcceptNext: cancelling its wait
  // there ends the wait, and that thread then closes it.
  asio::post(Context, [this] {
    error_code ignored;
    Acceptor.cancel(ignored);
  });
}

std::uint16_t TcpAcceptor::Port() const { return Acceptor.local_endpoint().port(); }

std::vector<std::unique_ptr<TcpAcceptor>> OpenTcpAcceptors(std::uint16_t port) {
  std::vector<std::unique_ptr<TcpAcceptor>> acceptors;
  acceptors.push_back(std::make_unique<TcpAcceptor>(tcp::endpoint(tcp::v4(), port)));
  // With port 0 the system chose a port; IPv6 takes the same one.
  const std::uint16_t bound = acceptors.front()->Port();
  try {
    acceptors.push_back(std::make_unique<TcpAcceptor>(tcp::endpoint(tcp::v6(), bound)));
  } catch (const BindError& error) {
    // A system without IPv6 has no such socket; a port in use is an error
    // either way.
    if (std::string(error.what()) == kAddressInUseMessage) throw;
  }
  return acceptors;
}

}  // namespace tavro::net
