#include "net/http_listener.h"

#include <vector>

#include "net/connection_threads.h"
#include "net/http_session.h"
#include "net/tcp_acceptors.h"

namespace tavro::net {

struct HttpListener::State {
  std::uint16_t Port = 0;  // the bound port once Start has bound it
  Handler RequestHandler;
  HttpLimits Limits;
  std::function<void()> AfterBurst;
  // Filled by Start, emptied by the destructor; the threads of each
  // acceptor are destroyed before it.
  std::vector<std::unique_ptr<TcpAcceptor>> Acceptors;
  std::vector<std::unique_ptr<ConnectionThreads>> Threads;
};

namespace {

// The work for the next connection on `acceptor`.
ConnectionThreads::Next TakeConnection(TcpAcceptor& acceptor, const HttpListener::Handler& handler,
                                       const HttpLimits& limits) {
  Accepted accepted = acceptor.AcceptNext();
  if (!accepted.Connection) return {{}, accepted.Closed};
  // Work must be copyable, so the socket travels in a shared_ptr.
  auto socket = std::make_shared<ConnectionSocket>(std::move(*accepted.Connection));
  return {[socket, &handler, &limits] { ServeHttpSession(std::move(*socket), handler, limits); }, false};
}

}  // namespace

HttpListener::HttpListener(std::uint16_t port, Handler handler, HttpLimits limits,
                           std::function<void()> after_burst)
    : Shared(std::make_unique<State>()) {
  Shared->Port = port;
  Shared->RequestHandler = std::move(handler);
  Shared->Limits = limits;
  Shared->AfterBurst = std::move(after_burst);
}

HttpListener::~HttpListener() {
  for (const auto& acceptor : Shared->Acceptors) acceptor->Close();
  Shared->Threads.clear();  // waits for every connection thread to end
}

void HttpListener::Start() {
  Shared->Acceptors = OpenTcpAcceptors(Shared->Port, kConnectionIdleTime);
  Shared->Port = Shared->Acceptors.front()->Port();
  ConnectionThreads::Settings settings;
  settings.StackSize = kConnectionStackSize;
  settings.AfterBurst = Shared->AfterBurst;
  for (const auto& acceptor : Shared->Acceptors) {
    auto threads = std::make_unique<ConnectionThreads>(
        [&acceptor = *acceptor, &handler = Shared->RequestHandler, &limits = Shared->Limits] {
          return TakeConnection(acceptor, handler, limits);
        },
        settings);
    threads->Start();
    Shared->Threads.push_back(std::move(threads));
  }
}

std::uint16_t HttpListener::BoundPort() const { return Shared->Port; }

}  // namespace tavro::net
