#include "net/http_listener.h"

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/basic_credentials.h"
#include "net/bind_error.h"
#include "net/deadline_socket.h"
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

// Whether a connection thread that has served its connection takes the next
// one straight from the listening socket (see AcceptDirectly). Not on
// Windows, where the accepting thread's pending accept takes every
// connection first, so the extra attempt would only cost.
#ifdef _WIN32
constexpr bool kDirectAccept = false;
#else
constexpr bool kDirectAccept = true;
#endif

// After an error response the client may still be sending; reading what it
// sends for a moment lets it see the response instead of a reset connection.
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kMaxLingerBytes = 256 * 1024;

// A failed accept (no descriptors left, say) is retried after this pause
// instead of in a busy loop.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// How long a connection thread waits for another connection before it ends,
// and how many may wait at once. Together they bound what an idle server
// keeps: after a burst of requests the waiting threads end within kIdleTime.
constexpr std::chrono::milliseconds kIdleTime{1000};
constexpr std::size_t kMaxIdleThreads = 16;

// When every connection thread is busy, the next connection waits this long
// for one of them to finish before a new thread is made for it. A page takes
// far less than this to serve, so under a burst of requests a few threads
// serve them all, instead of one new thread (and its memory) per connection
// in flight. Connections that wait for a command's result hold their threads
// for seconds; each further connection then gets a new thread after this
// pause, so there is still no limit on connections.
constexpr std::chrono::milliseconds kWaitForIdleThread{10};

// One bound socket and the thread that accepts on it. Declaration order
// matters: the acceptor must go before its context.
struct AcceptingSocket {
  asio::io_context Context{1};
  tcp::acceptor Acceptor{Context};
  std::thread Thread;
};

// A connection thread and what it keeps between connections. Creating a
// thread costs more than serving a page, so a thread that has served its
// connection waits a while for the next one (see kIdleTime) instead of
// ending, and it keeps its context, whose reactor would otherwise be built
// and torn down for every connection.
struct ConnectionThread {
  asio::io_context Context{1};
  // Set by an accepting thread before the thread starts; read by accepting
  // threads, which take the thread from State::Idle under its lock.
  bool Running = false;
  // Guarded by State::IdleLock: the next connection, or the order to end.
  std::optional<tcp::socket> Next;
  bool End = false;
  std::condition_variable Wake;
};

}  // namespace

struct HttpListener::State {
  std::uint16_t Port = 0;  // the bound port once Start has bound it
  Handler RequestHandler;
  HttpLimits Limits;
  // Filled by Start and not changed afterwards. The thread that owns the
  // listener uses them (Start, destructor), and so do connection threads in
  // AcceptDirectly, under DirectAcceptLock while DirectAccept is set.
  std::vector<std::unique_ptr<AcceptingSocket>> Sockets;

  std::mutex DirectAcceptLock;  // guards DirectAccept
  bool DirectAccept = false;    // set by Start, cleared before the acceptors close

  std::mutex IdleLock;  // guards Idle, Closing, ThreadsHeld and every ConnectionThread's Next and End
  // Threads waiting for a connection, the one that waited least last.
  std::vector<std::shared_ptr<ConnectionThread>> Idle;
  bool Closing = false;  // the listener is being destroyed: no thread waits any more
  // Set when the last wait for an idle thread found none, cleared when a
  // thread joins Idle: threads held by slow clients or by commands do not come
  // back soon, and waiting for each one again would hold up every later
  // connection by kWaitForIdleThread apiece.
  bool ThreadsHeld = false;
  std::condition_variable ThreadIdle;  // a thread has joined Idle

  std::mutex ConnectionLock;  // guards ActiveConnections
  std::condition_variable ConnectionsChanged;
  int ActiveConnections = 0;

  void ConnectionStarted() {
    std::lock_guard<std::mutex> lock(ConnectionLock);
    ++ActiveConnections;
  }
  bool NoConnections() {
    std::lock_guard<std::mutex> lock(ConnectionLock);
    return ActiveConnections == 0;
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

error_code WriteBytes(DeadlineSocket& stream, const std::string& bytes, std::chrono::milliseconds deadline) {
  error_code result;
  stream.ExpiresAfter(deadline);
  asio::write(stream, asio::buffer(bytes), result);
  return result;
}

void CloseConnection(tcp::socket& socket) {
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

// Closes after an error response: stops sending, reads and drops what the
// client still sends for a short while, then closes.
void LingeringClose(tcp::socket& socket, DeadlineSocket& stream) {
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  std::array<char, 4096> scratch;
  std::size_t drained = 0;
  stream.ExpiresAfter(kLingerTime);
  for (;;) {
    error_code error;
    drained += stream.read_some(asio::buffer(scratch), error);
    if (error || drained >= kMaxLingerBytes) break;
  }
  socket.close(ignored);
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
  // `stream` must outlive the exchange.
  SocketExchange(HttpRequest request, DeadlineSocket& stream, std::chrono::milliseconds deadline)
      : HttpExchange(std::move(request)), Stream(stream), Deadline(deadline) {}

 protected:
  void Write(const HttpResponse& response) override {
    const bool with_body = Request.Method != "HEAD";
    const std::string bytes = SerializeResponse(response, with_body, FormatHttpDate(std::chrono::system_clock::now()));
    const error_code error = WriteBytes(Stream, bytes, Deadline);
    if (error) throw HttpWriteError("The response could not be written: " + error.message());
  }

 private:
  DeadlineSocket& Stream;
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
  DeadlineSocket stream(socket, context);
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(state.Limits.MaxHeadBytes));
  parser.body_limit(state.Limits.MaxBodyBytes);

  error_code read_error;
  stream.ExpiresAfter(state.Limits.ReadDeadline);
  http::read(stream, buffer, parser, read_error);
  if (read_error) {
    const int status = StatusForReadError(read_error);
    if (status == 0) return CloseConnection(socket);
    const std::string date = FormatHttpDate(std::chrono::system_clock::now());
    WriteBytes(stream, SerializeResponse(StatusResponse(status), true, date), state.Limits.WriteDeadline);
    return LingeringClose(socket, stream);
  }

  const http::request<http::string_body>& message = parser.get();
  const Authorization authorization = ParseAuthorization(message[http::field::authorization]);
  if (authorization.Scheme == AuthorizationScheme::kOther) return CloseConnection(socket);

  HttpRequest request;
  request.Method = std::string(message.method_string());
  request.Path = PathOfTarget(std::string(message.target()));
  request.Credentials = authorization.Credentials;
  SocketExchange exchange(std::move(request), stream, state.Limits.WriteDeadline);
  if (ReachesHandler(message.method())) {
    Dispatch(state.RequestHandler, exchange);
  } else {
    try {
      exchange.Finish();
    } catch (const HttpWriteError&) {
    }
  }
  CloseConnection(socket);
}

// Serves one connection on the calling connection thread.
void ServeOne(HttpListener::State& state, ConnectionThread& thread, tcp::socket socket) {
  try {
    ServeConnection(state, thread.Context, std::move(socket));
  } catch (...) {
    // Only resource exhaustion gets here; the connection is dropped.
  }
  state.ConnectionEnded();
}

// After serving a connection: waits among the idle threads for the next one.
// Returns it, or nothing when this thread is to end: it waited kIdleTime in
// vain, enough threads wait already, or the listener is closing. Sets
// `last_idle` when it leaves as the last idle thread after waiting in vain.
std::optional<tcp::socket> WaitForNext(HttpListener::State& state, const std::shared_ptr<ConnectionThread>& self,
                                       bool& last_idle) {
  std::unique_lock<std::mutex> lock(state.IdleLock);
  if (state.Closing || state.Idle.size() >= kMaxIdleThreads) return std::nullopt;
  state.Idle.push_back(self);
  state.ThreadsHeld = false;
  state.ThreadIdle.notify_one();
  const auto called = [&self] { return self->Next.has_value() || self->End; };
  if (!self->Wake.wait_for(lock, kIdleTime, called)) {
    const auto found = std::find(state.Idle.begin(), state.Idle.end(), self);
    if (found != state.Idle.end()) {
      state.Idle.erase(found);
      last_idle = state.Idle.empty();
      return std::nullopt;
    }
    // An accept took this thread just now: its connection is on the way.
    self->Wake.wait(lock, called);
  }
  std::optional<tcp::socket> next = std::move(self->Next);
  self->Next.reset();
  return next;
}

// A connection already waiting on a listening socket, for the thread that has
// just served one: under a stream of requests this spares waking the
// accepting thread and handing the connection over between threads, which
// costs more than serving a page. Nothing when no connection waits, or while
// another thread is looking.
std::optional<tcp::socket> AcceptDirectly(HttpListener::State& state, ConnectionThread& self) {
  std::unique_lock<std::mutex> lock(state.DirectAcceptLock, std::try_to_lock);
  if (!lock.owns_lock() || !state.DirectAccept) return std::nullopt;
  for (const auto& accepting : state.Sockets) {
    tcp::socket peer(self.Context);
    error_code error;
    // The acceptor is non-blocking (see Start): no connection gives would_block.
    accepting->Acceptor.accept(peer, error);
    if (!error) {
      state.ConnectionStarted();
      return peer;
    }
  }
  return std::nullopt;
}

void RunConnectionThread(const std::shared_ptr<HttpListener::State>& state,
                         const std::shared_ptr<ConnectionThread>& self, tcp::socket first) {
  std::optional<tcp::socket> socket(std::move(first));
  bool last_idle = false;
  while (socket) {
    ServeOne(*state, *self, std::move(*socket));
    socket = AcceptDirectly(*state, *self);
    if (!socket) socket = WaitForNext(*state, self, last_idle);
  }
}

// A thread for the next connection, taken before that connection arrives:
// the idle one that waited least, one that becomes idle within
// kWaitForIdleThread (unless the last such wait was in vain and no thread
// has come back since), or a new one that starts when its first connection
// comes. A taken thread waits for that connection however long it takes, so
// once requests have come, one thread stays ready for the next.
std::shared_ptr<ConnectionThread> TakeThread(HttpListener::State& state) {
  {
    std::unique_lock<std::mutex> lock(state.IdleLock);
    if (!state.ThreadsHeld) {
      state.ThreadIdle.wait_for(lock, kWaitForIdleThread, [&state] { return !state.Idle.empty() || state.Closing; });
      state.ThreadsHeld = state.Idle.empty();
    }
    if (!state.Idle.empty()) {
      std::shared_ptr<ConnectionThread> thread = std::move(state.Idle.back());
      state.Idle.pop_back();
      return thread;
    }
  }
  return std::make_shared<ConnectionThread>();
}

// Lets a thread taken by TakeThread go when no connection came for it.
void ReleaseThread(HttpListener::State& state, const std::shared_ptr<ConnectionThread>& thread) {
  if (!thread->Running) return;
  std::lock_guard<std::mutex> lock(state.IdleLock);
  thread->End = true;
  thread->Wake.notify_one();
}

void StartConnection(const std::shared_ptr<HttpListener::State>& state,
                     const std::shared_ptr<ConnectionThread>& thread, tcp::socket peer) {
  state->ConnectionStarted();
  if (thread->Running) {
    std::lock_guard<std::mutex> lock(state->IdleLock);
    thread->Next.emplace(std::move(peer));
    thread->Wake.notify_one();
    return;
  }
  // std::function needs a copyable callable, so the socket travels in a shared_ptr.
  auto socket = std::make_shared<tcp::socket>(std::move(peer));
  // Set before the thread exists, so that whichever accepting thread takes
  // it from the idle threads later sees it.
  thread->Running = true;
  try {
    StartDetachedThread(kConnectionStackSize, [state, thread, socket] {
      RunConnectionThread(state, thread, std::move(*socket));
    });
  } catch (const std::exception&) {
    // No thread for this connection: it is closed unanswered.
    error_code ignored;
    socket->close(ignored);
    state->ConnectionEnded();
  }
}

void AcceptNext(const std::shared_ptr<HttpListener::State>& state, AcceptingSocket& accepting);

// Sets up the next accept after kAcceptRetryPause, on the accepting thread's
// own context, whose timers need no further descriptors.
void AcceptLater(const std::shared_ptr<HttpListener::State>& state, AcceptingSocket& accepting) {
  auto timer = std::make_shared<asio::steady_timer>(accepting.Context, kAcceptRetryPause);
  timer->async_wait([state, &accepting, timer](error_code) {
    if (accepting.Acceptor.is_open()) AcceptNext(state, accepting);
  });
}

void StartAccept(const std::shared_ptr<HttpListener::State>& state, AcceptingSocket& accepting,
                 const std::shared_ptr<ConnectionThread>& thread) {
  accepting.Acceptor.async_accept(thread->Context, [state, &accepting, thread](error_code error, tcp::socket peer) {
    if (error == asio::error::operation_aborted || !accepting.Acceptor.is_open()) {
      return ReleaseThread(*state, thread);
    }
    if (error) {
      ReleaseThread(*state, thread);
      std::this_thread::sleep_for(kAcceptRetryPause);
    } else {
      StartConnection(state, thread, std::move(peer));
    }
    // After the hand-over, since finding a thread for the next connection
    // may wait for one.
    AcceptNext(state, accepting);
  });
}

void AcceptNext(const std::shared_ptr<HttpListener::State>& state, AcceptingSocket& accepting) {
  // The connection's socket belongs to the context of the thread that will
  // serve it, which runs that connection's operations to their end itself.
  // A new thread's context needs descriptors of its own (its reactor), so
  // setting up the accept fails while the process has none left; that must
  // not end the accepting thread, and with it the process.
  std::shared_ptr<ConnectionThread> thread;
  try {
    thread = TakeThread(*state);
    StartAccept(state, accepting, thread);
  } catch (const std::exception&) {
    if (thread) ReleaseThread(*state, thread);
    AcceptLater(state, accepting);
  }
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
  {
    // From here on no connection thread touches the acceptors.
    std::lock_guard<std::mutex> lock(Shared->DirectAcceptLock);
    Shared->DirectAccept = false;
  }
  for (const auto& accepting : Shared->Sockets) {
    if (!accepting->Thread.joinable()) continue;
    // The acceptor belongs to its thread; closing it there ends the accept loop.
    asio::post(accepting->Context, [&acceptor = accepting->Acceptor] {
      error_code ignored;
      acceptor.close(ignored);
    });
    accepting->Thread.join();
  }
  {
    std::lock_guard<std::mutex> lock(Shared->IdleLock);
    Shared->Closing = true;
    for (const auto& thread : Shared->Idle) {
      thread->End = true;
      thread->Wake.notify_one();
    }
    Shared->Idle.clear();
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
  if (kDirectAccept) {
    // Non-blocking before any thread uses the acceptors: AcceptDirectly must
    // not wait, and the accepting threads' asynchronous accepts work either
    // way. A socket that refuses keeps to the accepting thread alone.
    bool non_blocking = true;
    for (const auto& accepting : Shared->Sockets) {
      error_code error;
      accepting->Acceptor.non_blocking(true, error);
      non_blocking = non_blocking && !error;
    }
    std::lock_guard<std::mutex> lock(Shared->DirectAcceptLock);
    Shared->DirectAccept = non_blocking;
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
