#include "net/http_listener.h"

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/basic_credentials.h"
#include "net/bind_error.h"
#include "net/http_date.h"
#include "util/thread.h"

namespace tavro::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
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

// After an error response the client may still be sending; reading what it
// sends for a moment lets it see the response instead of a reset connection.
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kMaxLingerBytes = 256 * 1024;

// A failed accept (no descriptors left, say) is retried after this pause
// instead of in a busy loop.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// One bound socket and the thread that accepts on it. Declaration order
// matters: the acceptor must go before its context.
struct AcceptingSocket {
  asio::io_context Context{1};
  tcp::acceptor Acceptor{Context};
  std::thread Thread;
};

}  // namespace

struct HttpListener::State {
  std::uint16_t Port = 0;  // the bound port once Start has bound it
  Handler RequestHandler;
  HttpLimits Limits;
  // Touched only by the thread that owns the listener (Start, destructor).
  std::vector<std::unique_ptr<AcceptingSocket>> Sockets;

  std::mutex ConnectionLock;  // guards ActiveConnections
  std::condition_variable ConnectionsChanged;
  int ActiveConnections = 0;

  void ConnectionStarted() {
    std::lock_guard<std::mutex> lock(ConnectionLock);
    ++ActiveConnections;
  }
  void ConnectionEnded() {
    {
      std::lock_guard<std::mutex> lock(ConnectionLock);
      --ActiveConnections;
    }
    ConnectionsChanged.notify_all();
  }
};

namespace {

// Runs what was started on `context` to its end on this thread: a connection's
// operations are asynchronous only so that they can have deadlines.
void RunToCompletion(asio::io_context& context) {
  context.restart();
  context.run();
}

error_code WriteBytes(beast::tcp_stream& stream, asio::io_context& context, const std::string& bytes,
                      std::chrono::milliseconds deadline) {
  error_code result;
  stream.expires_after(deadline);
  asio::async_write(stream, asio::buffer(bytes), [&result](error_code error, std::size_t) { result = error; });
  RunToCompletion(context);
  return result;
}

void CloseConnection(beast::tcp_stream& stream) {
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.socket().close(ignored);
}

// Closes after an error response: stops sending, reads and drops what the
// client still sends for a short while, then closes.
void LingeringClose(beast::tcp_stream& stream, asio::io_context& context) {
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  std::array<char, 4096> scratch;
  std::size_t drained = 0;
  stream.expires_after(kLingerTime);
  for (;;) {
    error_code error;
    std::size_t count = 0;
    stream.async_read_some(asio::buffer(scratch), [&](error_code e, std::size_t n) {
      error = e;
      count = n;
    });
    RunToCompletion(context);
    drained += count;
    if (error || drained >= kMaxLingerBytes) break;
  }
  stream.socket().close(ignored);
}

// The response for a request that could not be read, or 0 when the
// connection is simply closed (client gone, deadline passed, nothing sent).
int StatusForReadError(const error_code& error) {
  if (error == http::error::header_limit) return 431;
  if (error == http::error::body_limit) return 413;
  if (error == http::error::end_of_stream || error == http::error::partial_message) return 0;
  if (error.category() == http::make_error_code(http::error::bad_method).category()) return 400;
  return 0;
}

class SocketExchange final : public HttpExchange {
 public:
  // `stream` and `context` must outlive the exchange.
  SocketExchange(HttpRequest request, beast::tcp_stream& stream, asio::io_context& context,
                 std::chrono::milliseconds deadline)
      : HttpExchange(std::move(request)), Stream(stream), Context(context), Deadline(deadline) {}

 protected:
  void Write(const HttpResponse& response) override {
    const bool with_body = Request.Method != "HEAD";
    const std::string bytes = SerializeResponse(response, with_body, FormatHttpDate(std::chrono::system_clock::now()));
    const error_code error = WriteBytes(Stream, Context, bytes, Deadline);
    if (error) throw HttpWriteError("The response could not be written: " + error.message());
  }

 private:
  beast::tcp_stream& Stream;
  asio::io_context& Context;
  const std::chrono::milliseconds Deadline;
};

bool ReachesHandler(http::verb method) {
  return method == http::verb::get || method == http::verb::head || method == http::verb::post;
}

// Runs the handler and makes sure the request is answered once: by the
// handler, by the status it left, or by the error it raised.
void Dispatch(const HttpListener::Handler& handler, SocketExchange& exchange) {
  try {
    handler(exchange);
    exchange.Finish();
  } catch (const std::exception& error) {
    try {
      exchange.Fail(error.what());
    } catch (const HttpWriteError&) {
    }
  } catch (...) {
    try {
      exchange.Fail("Unknown error");
    } catch (const HttpWriteError&) {
    }
  }
}

// The whole life of one connection: read one request, answer it, close.
void ServeConnection(const HttpListener::State& state, asio::io_context& context, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(state.Limits.MaxHeadBytes));
  parser.body_limit(state.Limits.MaxBodyBytes);

  error_code read_error;
  stream.expires_after(state.Limits.ReadDeadline);
  http::async_read(stream, buffer, parser, [&read_error](error_code error, std::size_t) { read_error = error; });
  RunToCompletion(context);
  if (read_error) {
    const int status = StatusForReadError(read_error);
    if (status == 0) return CloseConnection(stream);
    const std::string date = FormatHttpDate(std::chrono::system_clock::now());
    WriteBytes(stream, context, SerializeResponse(StatusResponse(status), true, date), state.Limits.WriteDeadline);
    return LingeringClose(stream, context);
  }

  const http::request<http::string_body>& message = parser.get();
  const Authorization authorization = ParseAuthorization(message[http::field::authorization]);
  if (authorization.Scheme == AuthorizationScheme::kOther) return CloseConnection(stream);

  HttpRequest request;
  request.Method = std::string(message.method_string());
  request.Path = PathOfTarget(std::string(message.target()));
  request.Credentials = authorization.Credentials;
  SocketExchange exchange(std::move(request), stream, context, state.Limits.WriteDeadline);
  if (ReachesHandler(message.method())) {
    Dispatch(state.RequestHandler, exchange);
  } else {
    try {
      exchange.Finish();
    } catch (const HttpWriteError&) {
    }
  }
  CloseConnection(stream);
}

void StartConnection(const std::shared_ptr<HttpListener::State>& state,
                     const std::shared_ptr<asio::io_context>& context, tcp::socket peer) {
  // std::function needs a copyable callable, so the socket travels in a shared_ptr.
  auto socket = std::make_shared<tcp::socket>(std::move(peer));
  state->ConnectionStarted();
  try {
    StartDetachedThread(kConnectionStackSize, [state, context, socket]() mutable {
      try {
        ServeConnection(*state, *context, std::move(*socket));
      } catch (...) {
        // Only resource exhaustion gets here; the connection is dropped.
      }
      socket.reset();  // before its context goes
      state->ConnectionEnded();
    });
  } catch (const std::exception&) {
    // No thread for this connection: it is closed unanswered.
    error_code ignored;
    socket->close(ignored);
    state->ConnectionEnded();
  }
}

void AcceptNext(const std::shared_ptr<HttpListener::State>& state, AcceptingSocket& accepting) {
  // Each connection gets a context of its own, run by its own thread.
  auto context = std::make_shared<asio::io_context>(1);
  accepting.Acceptor.async_accept(*context, [state, &accepting, context](error_code error, tcp::socket peer) {
    if (error == asio::error::operation_aborted || !accepting.Acceptor.is_open()) return;
    AcceptNext(state, accepting);
    if (error) {
      std::this_thread::sleep_for(kAcceptRetryPause);
      return;
    }
    StartConnection(state, context, std::move(peer));
  });
}

[[noreturn]] void ThrowBindError(const error_code& error) {
  if (error == asio::error::address_in_use) throw BindError(kAddressInUseMessage);
  throw BindError("Could not bind socket. " + error.message());
}

// Opens, binds and listens on `endpoint`. An IPv6 socket that the system
// cannot provide gives nullptr; a port in use is an error either way.
std::unique_ptr<AcceptingSocket> OpenAcceptingSocket(const tcp::endpoint& endpoint) {
  const bool optional = endpoint.protocol() == tcp::v6();
  auto accepting = std::make_unique<AcceptingSocket>();
  tcp::acceptor& acceptor = accepting->Acceptor;
  error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error && optional) acceptor.set_option(asio::ip::v6_only(true), error);
  if (!error && kReuseAddress) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (!error) return accepting;
  if (optional && error != asio::error::address_in_use) return nullptr;
  ThrowBindError(error);
}

}  // namespace

HttpListener::HttpListener(std::uint16_t port, Handler handler, HttpLimits limits)
    : Shared(std::make_shared<State>()) {
  Shared->Port = port;
  Shared->RequestHandler = std::move(handler);
  Shared->Limits = limits;
}

HttpListener::~HttpListener() {
  for (const auto& accepting : Shared->Sockets) {
    if (!accepting->Thread.joinable()) continue;
    // The acceptor belongs to its thread; closing it there ends the accept loop.
    asio::post(accepting->Context, [&acceptor = accepting->Acceptor] {
      error_code ignored;
      acceptor.close(ignored);
    });
    accepting->Thread.join();
  }
  std::unique_lock<std::mutex> lock(Shared->ConnectionLock);
  Shared->ConnectionsChanged.wait(lock, [this] { return Shared->ActiveConnections == 0; });
}

void HttpListener::Start() {
  Shared->Sockets.push_back(OpenAcceptingSocket(tcp::endpoint(tcp::v4(), Shared->Port)));
  // With port 0 the system chose a port; IPv6 takes the same one.
  Shared->Port = Shared->Sockets.front()->Acceptor.local_endpoint().port();
  if (auto accepting = OpenAcceptingSocket(tcp::endpoint(tcp::v6(), Shared->Port))) {
    Shared->Sockets.push_back(std::move(accepting));
  }
  for (const auto& accepting : Shared->Sockets) {
    accepting->Thread = std::thread([state = Shared, raw = accepting.get()] {
      AcceptNext(state, *raw);
      raw->Context.run();
    });
  }
}

std::uint16_t HttpListener::BoundPort() const { return Shared->Port; }

}  // namespace tavro::net
