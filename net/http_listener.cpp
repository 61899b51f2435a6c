#include "net/http_listener.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "net/bind_error.h"
#include "net/http_session.h"
#include "net/listen_options.h"

namespace tavro::net {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

// Connections that may wait to be accepted; the system caps it at its own
// maximum (net.core.somaxconn on Linux).
constexpr int kListenBacklog = 16384;

// A failed accept (no descriptors left, say) is tried again after this pause.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

[[noreturn]] void ThrowBindError(const error_code& error) {
  if (error == asio::error::address_in_use) throw BindError::ForAddressInUse();
  throw BindError("Could not bind socket. " + error.message());
}

// A socket listening on `endpoint`; an IPv6 one takes IPv6 only. Throws
// BindError.
tcp::acceptor OpenAcceptor(asio::io_context& io, const tcp::endpoint& endpoint) {
  tcp::acceptor acceptor(io);
  error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), error);
  if (!error) {
    PrepareToBind(acceptor);
    acceptor.bind(endpoint, error);
  }
  if (!error) acceptor.listen(kListenBacklog, error);
  if (error) ThrowBindError(error);
  PrepareToAccept(acceptor);
  return acceptor;
}

void Run(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
      // Only resource exhaustion gets here; the step that met it is lost.
    }
  }
}

}  // namespace

// One listening socket and its accepts, one at a time: each connection
// taken goes to a session on a strand of its own, and the next accept starts
// before that session does. Its handlers never run at the same time.
class AcceptLoop {
 public:
  AcceptLoop(tcp::acceptor acceptor, const HttpHandler& handler, const HttpLimits& limits)
      : Acceptor(std::move(acceptor)), Pause(Acceptor.get_executor()), Handler(handler), Limits(limits) {}

  void Accept() {
    Acceptor.async_accept(asio::make_strand(Acceptor.get_executor()),
                          [this](error_code error, tcp::socket socket) { OnAccepted(error, std::move(socket)); });
  }

  std::uint16_t Port() const { return Acceptor.local_endpoint().port(); }

 private:
  void OnAccepted(error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (!error) {
      Accept();
      return StartHttpSession(std::move(socket), Handler, Limits);
    }
    // A connection that its client reset while it waited: take the next one.
    if (error == asio::error::connection_aborted) return Accept();
    // Out of descriptors or memory: the clients wait in the system's queue
    // until some are free again.
    Pause.expires_after(kAcceptRetryPause);
    Pause.async_wait([this](error_code wait_error) {
      if (wait_error != asio::error::operation_aborted) Accept();
    });
  }

  tcp::acceptor Acceptor;
  asio::steady_timer Pause;
  const HttpHandler& Handler;
  const HttpLimits& Limits;
};

// Destroyed in reverse order: the threads have ended before the acceptors
// close, and the io_context goes last, with the sessions its queue still
// holds.
struct HttpListener::State {
  std::uint16_t Port = 0;  // the bound port once Start has bound it
  const HttpHandler Handler;
  const HttpLimits Limits;
  asio::io_context Io{kThreads};
  std::vector<std::unique_ptr<AcceptLoop>> Acceptors;
  std::vector<std::thread> Threads;

  State(std::uint16_t port, HttpHandler handler, HttpLimits limits)
      : Port(port), Handler(std::move(handler)), Limits(limits) {}

  // IPv4, and IPv6 on the same port where the system has IPv6.
  void Bind() {
    const auto listen = [this](const asio::ip::address& address) {
      Acceptors.push_back(std::make_unique<AcceptLoop>(OpenAcceptor(Io, {address, Port}), Handler, Limits));
    };
    listen(asio::ip::address_v4::any());
    // With port 0 the system chose a port; IPv6 takes the same one.
    Port = Acceptors.front()->Port();
    try {
      listen(asio::ip::address_v6::any());
    } catch (const BindError& error) {
      // A system without IPv6 has no such socket; a port in use is an error
      // either way.
      if (error.AddressInUse()) throw;
    }
  }

  void StartThreads() {
    try {
      for (int i = 0; i < kThreads; ++i) Threads.emplace_back([this] { Run(Io); });
    } catch (const std::system_error& error) {
      Stop();
      throw std::runtime_error(std::string("Thread creation error: ") + error.code().message());
    }
  }

  void Stop() {
    Io.stop();
    for (std::thread& thread : Threads) thread.join();
    Threads.clear();
  }
};

HttpListener::HttpListener(std::uint16_t port, HttpHandler handler, HttpLimits limits)
    : Inner(std::make_unique<State>(port, std::move(handler), limits)) {}

HttpListener::~HttpListener() { Inner->Stop(); }

void HttpListener::Start() {
  Inner->Bind();
  for (const auto& acceptor : Inner->Acceptors) acceptor->Accept();
  Inner->StartThreads();
}

std::uint16_t HttpListener::BoundPort() const { return Inner->Port; }

}  // namespace tavro::net
