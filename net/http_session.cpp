#include "net/http_session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "net/basic_credentials.h"
#include "net/http_date.h"

namespace tavro::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

// After a refusal, or a request followed by more bytes, the client may still
// be sending; reading what it sends for a moment lets it see the response
// instead of a reset connection.
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kMaxLingerBytes = 256 * 1024;
constexpr std::size_t kLingerReadSize = 4096;

// The response for a request that could not be read, or 0 when the
// connection is simply closed (client gone, deadline passed, nothing sent).
int StatusForReadError(const error_code& error) {
  if (error == http::error::header_limit) return 431;
  if (error == http::error::body_limit) return 413;
  if (error == http::error::end_of_stream || error == http::error::partial_message) return 0;
  if (error.category() == http::make_error_code(http::error::bad_method).category()) return 400;
  return 0;
}

bool ReachesHandler(http::verb method) {
  return method == http::verb::get || method == http::verb::head || method == http::verb::post;
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, const HttpHandler& handler, const HttpLimits& limits)
      : Stream(std::move(socket)), Handler(handler), Limits(limits) {}

  // Step 1: the read deadline counts from here, the accept.
  void Start() {
    Parser.emplace();
    Parser->header_limit(static_cast<std::uint32_t>(Limits.MaxHeadBytes));
    Parser->body_limit(Limits.MaxBodyBytes);
    Stream.expires_after(Limits.ReadDeadline);
    ReadMore();
  }

 private:
  // One read into the parser. Until the head is whole, a read ends only once
  // the whole head has gone into the parser, and then no further.
  void ReadMore() {
    http::async_read_some(Stream, Buffer, *Parser, [self = shared_from_this()](error_code error, std::size_t bytes) {
      self->OnRead(error, bytes);
    });
  }

  // The parser's own head limit leaves the request line out of its count,
  // so the head as a whole is measured here.
  void OnRead(error_code error, std::size_t bytes) {
    if (!error && !HeadRead && Parser->is_header_done()) {
      HeadRead = true;
      if (bytes > Limits.MaxHeadBytes) error = http::error::header_limit;
    }
    if (!error && !Parser->is_done()) return ReadMore();
    OnRequest(error);
  }

  // Step 2.
  void OnRequest(error_code error) {
    if (error) {
      const int status = StatusForReadError(error);
      if (status == 0) return Close();
      Linger = true;
      return Write(StatusResponse(status));
    }
    const http::request<http::string_body>& message = Parser->get();
    const Authorization authorization = ParseAuthorization(message[http::field::authorization]);
    if (authorization.Scheme == AuthorizationScheme::kOther) return Close();
    HttpRequest request;
    request.Method = std::string(message.method_string());
    request.Path = PathOfTarget(std::string(message.target()));
    request.Credentials = authorization.Credentials;
    WithBody = message.method() != http::verb::head;
    const bool reaches_handler = ReachesHandler(message.method());
    Parser.reset();  // the request is read: its memory is not needed while an answer is awaited
    Handle(std::move(request), reaches_handler);
  }

  // Step 3. The exchange's responder and its release bring the response and
  // the end of the handler's work back to the strand, in the order they
  // come; when they come during the handler's call, they take effect at once.
  void Handle(HttpRequest request, bool reaches_handler) {
    ExchangeHeld = true;
    const auto on_strand = [self = shared_from_this()](auto step) {
      asio::dispatch(self->Stream.get_executor(), [self, step = std::move(step)]() mutable { step(*self); });
    };
    auto exchange = std::make_shared<HttpExchange>(
        std::move(request),
        [on_strand](HttpResponse response) {
          on_strand([response = std::move(response)](HttpSession& session) { session.Write(response); });
        },
        [on_strand] { on_strand([](HttpSession& session) { session.LetGo(); }); });
    if (!reaches_handler) return;  // the exchange goes unanswered: an empty 200
    try {
      Handler(exchange);
    } catch (const std::exception& error) {
      exchange->Fail(error.what());
    } catch (...) {
      exchange->Fail("Unknown error");
    }
  }

  // Step 4.
  void Write(const HttpResponse& response) {
    Output = SerializeResponse(response, WithBody, FormatHttpDate(std::chrono::system_clock::now()));
    Stream.expires_after(Limits.WriteDeadline);
    asio::async_write(Stream, asio::buffer(Output), [self = shared_from_this()](error_code error, std::size_t) {
      self->Output = std::string();
      if (error) return self->Close();
      self->Written = true;
      self->EndOnceDone();
    });
  }

  void LetGo() {
    ExchangeHeld = false;
    EndOnceDone();
  }

  // Step 5. Closing a socket with bytes unread resets the connection, which
  // can cost the client the response.
  void EndOnceDone() {
    if (!Written || ExchangeHeld) return;
    error_code error;
    if (Linger || Buffer.size() > 0 || Stream.socket().available(error) > 0) return LingerAndClose();
    Close();
  }

  void LingerAndClose() {
    error_code ignored;
    Stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    Stream.expires_after(kLingerTime);
    Buffer.clear();
    DrainMore();
  }

  void DrainMore() {
    Stream.async_read_some(Buffer.prepare(kLingerReadSize),
                           [self = shared_from_this()](error_code error, std::size_t bytes) {
                             self->Drained += bytes;
                             if (error || self->Drained >= kMaxLingerBytes) return self->Close();
                             self->DrainMore();
                           });
  }

  void Close() {
    error_code ignored;
    Stream.socket().close(ignored);
  }

  // Touched only on the strand.
  beast::tcp_stream Stream;
  beast::flat_buffer Buffer;
  std::optional<http::request_parser<http::string_body>> Parser;  // while the request is read
  bool HeadRead = false;      // the parser has the whole head
  bool WithBody = true;       // false for HEAD
  bool ExchangeHeld = false;  // the handler has not let its exchange go yet
  bool Written = false;       // the response is on its way to the client
  bool Linger = false;        // a refusal: the client may still be sending
  std::string Output;         // the response while it is written
  std::size_t Drained = 0;
  const HttpHandler& Handler;
  const HttpLimits& Limits;
};

}  // namespace

void StartHttpSession(tcp::socket socket, const HttpHandler& handler, const HttpLimits& limits) {
  std::make_shared<HttpSession>(std::move(socket), handler, limits)->Start();
}

}  // namespace tavro::net
