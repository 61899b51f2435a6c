#include "net/http_listener.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "net/bind_error.h"
#include "net/connection_reception.h"
#include "net/connection_threads.h"
#include "net/http_session.h"
#include "net/socket_calls.h"

namespace tavro::net {
namespace {

// Stack of each connection thread. The handler runs on it, with everything it
// calls; this leaves ample room for that and reserves little per request.
constexpr std::size_t kConnectionStackSize = 256 * 1024;

// A connection thread beyond the two that stay ends after waiting this long
// for another request.
constexpr std::chrono::milliseconds kConnectionIdleTime{1000};

// The listening sockets of `port`: IPv4, and IPv6 on the same port where the
// system has IPv6. Throws BindError.
std::vector<SocketHandle> OpenListeningSockets(std::uint16_t port) {
  std::vector<SocketHandle> sockets{OpenListeningSocket(IpVersion::kV4, port)};
  // With port 0 the system chose a port; IPv6 takes the same one.
  const std::uint16_t bound = LocalPort(sockets.front());
  try {
    sockets.push_back(OpenListeningSocket(IpVersion::kV6, bound));
  } catch (const BindError& error) {
    // A system without IPv6 has no such socket; a port in use is an error
    // either way.
    if (error.AddressInUse()) {
      CloseSocket(sockets.front());
      throw;
    }
  }
  return sockets;
}

}  // namespace

struct HttpListener::State {
  std::uint16_t Port = 0;  // the bound port once Start has bound it
  HttpHandler Handler;
  HttpLimits Limits;
  std::function<void()> AfterBurst;
  // Made by Start. The reception is closed first, so that the waiting
  // threads end, and destroyed last, once no thread uses it.
  std::unique_ptr<ConnectionReception> Reception;
  std::unique_ptr<ConnectionThreads> Threads;

  // The next connection to serve on the calling thread, as work; empty when
  // none came within `at_most`.
  ConnectionThreads::Work TakeNext(std::chrono::milliseconds at_most) {
    std::optional<ConnectionReception::Arrival> arrival = Reception->NextArrival(at_most);
    if (!arrival) return {};
    // Work must be copyable, so the connection travels in a shared_ptr.
    auto shared = std::make_shared<ConnectionReception::Arrival>(std::move(*arrival));
    return [shared, this] {
      ServeHttpSession(std::move(shared->Socket), std::move(shared->Received), Handler, Limits);
    };
  }
};

HttpListener::HttpListener(std::uint16_t port, HttpHandler handler, HttpLimits limits,
                           std::function<void()> after_burst)
    : Inner(std::make_unique<State>()) {
  Inner->Port = port;
  Inner->Handler = std::move(handler);
  Inner->Limits = limits;
  Inner->AfterBurst = std::move(after_burst);
}

HttpListener::~HttpListener() {
  if (Inner->Reception) Inner->Reception->Close();
  Inner->Threads.reset();  // waits for every connection thread to end
  Inner->Reception.reset();
}

void HttpListener::Start() {
  std::vector<SocketHandle> sockets = OpenListeningSockets(Inner->Port);
  Inner->Port = LocalPort(sockets.front());
  Inner->Reception = std::make_unique<ConnectionReception>(std::move(sockets), Inner->Limits, Inner->AfterBurst);
  ConnectionThreads::Settings settings;
  settings.StackSize = kConnectionStackSize;
  settings.IdleTime = kConnectionIdleTime;
  settings.AfterBurst = Inner->AfterBurst;
  Inner->Threads = std::make_unique<ConnectionThreads>(
      [state = Inner.get()](std::chrono::milliseconds at_most) { return state->TakeNext(at_most); }, settings);
  Inner->Threads->Start();
}

std::uint16_t HttpListener::BoundPort() const { return Inner->Port; }

}  // namespace tavro::net
