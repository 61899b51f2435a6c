#include "net/http_session.h"

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <string>

#include "net/basic_credentials.h"
#include "net/http_date.h"

namespace tavro::net {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

// After an error response the client may still be sending; reading what it
// sends for a moment lets it see the response instead of a reset connection.
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kMaxLingerBytes = 256 * 1024;

error_code WriteBytes(ConnectionSocket& stream, const std::string& bytes, std::chrono::milliseconds deadline) {
  error_code result;
  stream.ExpiresAfter(deadline);
  asio::write(stream, asio::buffer(bytes), result);
  return result;
}

// The close sends the client the end of the stream; a shutdown before it
// would only cost a call into the system per connection.
void CloseConnection(ConnectionSocket& socket) { socket.Close(); }

// Closes after an error response: stops sending, reads and drops what the
// client still sends for a short while, then closes.
void LingeringClose(ConnectionSocket& stream) {
  stream.ShutdownSend();
  std::array<char, 4096> scratch;
  std::size_t drained = 0;
  stream.ExpiresAfter(kLingerTime);
  for (;;) {
    error_code error;
    drained += stream.read_some(asio::buffer(scratch), error);
    if (error || drained >= kMaxLingerBytes) break;
  }
  stream.Close();
}

// Ends a connection whose request has been answered. Closing a socket with
// bytes unread resets the connection, which can cost the client the
// response: when the client sent more after its request, the close lingers
// as after an error response.
void EndConnection(ConnectionSocket& stream, const boost::beast::flat_buffer& buffer) {
  if (buffer.size() > 0 || stream.Peek() == ConnectionSocket::Pending::kBytes) return LingeringClose(stream);
  CloseConnection(stream);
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
  SocketExchange(HttpRequest request, ConnectionSocket& stream, std::chrono::milliseconds deadline)
      : HttpExchange(std::move(request)), Stream(stream), Deadline(deadline) {}

  bool ClientGone() override { return Stream.Peek() == ConnectionSocket::Pending::kEnd; }

 protected:
  void Write(const HttpResponse& response) override {
    const bool with_body = Request.Method != "HEAD";
    const std::string bytes = SerializeResponse(response, with_body, FormatHttpDate(std::chrono::system_clock::now()));
    const error_code error = WriteBytes(Stream, bytes, Deadline);
    if (error) throw HttpWriteError("The response could not be written: " + error.message());
  }

 private:
  ConnectionSocket& Stream;
  const std::chrono::milliseconds Deadline;
};

bool ReachesHandler(http::verb method) {
  return method == http::verb::get || method == http::verb::head || method == http::verb::post;
}

// Runs the handler and makes sure the request is answered once: by the
// handler, by the status it left, or by the error it raised.
void Dispatch(const HttpHandler& handler, SocketExchange& exchange) {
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

// Reads one request into `parser`. The parser's own head limit leaves the
// request line out of the count, so the head as a whole is measured here.
error_code ReadRequest(ConnectionSocket& stream, boost::beast::flat_buffer& buffer,
                       http::request_parser<http::string_body>& parser, std::size_t max_head_bytes) {
  error_code error;
  const std::size_t head_bytes = http::read_header(stream, buffer, parser, error);
  if (error) return error;
  if (head_bytes > max_head_bytes) return http::error::header_limit;
  http::read(stream, buffer, parser, error);
  return error;
}

void Serve(ConnectionSocket& stream, const std::string& received, const HttpHandler& handler,
           const HttpLimits& limits) {
  boost::beast::flat_buffer buffer;
  buffer.commit(asio::buffer_copy(buffer.prepare(received.size()), asio::buffer(received)));
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.MaxHeadBytes));
  parser.body_limit(limits.MaxBodyBytes);

  const error_code read_error = ReadRequest(stream, buffer, parser, limits.MaxHeadBytes);
  if (read_error) {
    const int status = StatusForReadError(read_error);
    if (status == 0) return CloseConnection(stream);
    const std::string date = FormatHttpDate(std::chrono::system_clock::now());
    WriteBytes(stream, SerializeResponse(StatusResponse(status), true, date), limits.WriteDeadline);
    return LingeringClose(stream);
  }

  const http::request<http::string_body>& message = parser.get();
  const Authorization authorization = ParseAuthorization(message[http::field::authorization]);
  if (authorization.Scheme == AuthorizationScheme::kOther) return CloseConnection(stream);

  HttpRequest request;
  request.Method = std::string(message.method_string());
  request.Path = PathOfTarget(std::string(message.target()));
  request.Credentials = authorization.Credentials;
  SocketExchange exchange(std::move(request), stream, limits.WriteDeadline);
  if (ReachesHandler(message.method())) {
    Dispatch(handler, exchange);
  } else {
    try {
      exchange.Finish();
    } catch (const HttpWriteError&) {
    }
  }
  EndConnection(stream, buffer);
}

}  // namespace

void ServeHttpSession(ConnectionSocket socket, std::string received, const HttpHandler& handler,
                      const HttpLimits& limits) {
  try {
    Serve(socket, received, handler, limits);
  } catch (...) {
    // Only resource exhaustion gets here; the connection is dropped.
  }
}

}  // namespace tavro::net
