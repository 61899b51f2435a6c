#include "net/http_response.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tavro::net {
namespace {

// The small status pages that the listener writes itself.
constexpr const char* kStatusPageContentType = "text/html; charset=utf-8";
// An error's message, written as the handler's pages are (httpd/page_text.h).
constexpr const char* kErrorContentType = "text/html; charset=ISO-8859-1";

}  // namespace

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

HttpResponse StatusResponse(int status) {
  HttpResponse response;
  response.Status = status;
  if (status == 200) return response;
  response.ContentType = kStatusPageContentType;
  response.Body = "<HTML><BODY><B>" + std::to_string(status) + " " + std::string(ReasonPhrase(status)) +
                  "</B></BODY></HTML>";
  return response;
}

HttpResponse ErrorResponse(std::string_view message) {
  HttpResponse response;
  response.Status = 500;
  response.ContentType = kErrorContentType;
  response.Body = EscapeMarkup(message);
  return response;
}

std::string EscapeMarkup(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '&': escaped += "&amp;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string SerializeResponse(const HttpResponse& response, bool with_body, std::string_view date) {
  namespace http = boost::beast::http;
  // The body is not copied into the message: a span of the response's own.
  http::response<http::span_body<const char>> message;
  message.version(11);
  message.result(static_cast<unsigned>(response.Status));
  // Our own phrases: Beast's table has none for a code it does not know.
  message.reason(ReasonPhrase(response.Status));
  // Fields go out in the order they are set.
  message.set(http::field::connection, "close");
  if (!response.ContentType.empty()) message.set(http::field::content_type, response.ContentType);
  // Set by hand, not from the body: a HEAD response gives the length of the
  // body it leaves out.
  message.content_length(response.Body.size());
  message.set(http::field::date, date);
  if (!response.Challenge.empty()) message.set(http::field::www_authenticate, response.Challenge);
  if (!response.RetryAfter.empty()) message.set(http::field::retry_after, response.RetryAfter);
  if (with_body) message.body() = {response.Body.data(), response.Body.size()};

  // Into one string, so that the response goes out in one write.
  std::string bytes;
  bytes.reserve(256 + message.body().size());
  http::serializer<false, http::span_body<const char>> serializer(message);
  boost::system::error_code error;
  while (!serializer.is_done() && !error) {
    serializer.next(error, [&](boost::system::error_code&, const auto& buffers) {
      for (const auto buffer : boost::beast::buffers_range_ref(buffers)) {
        bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
      }
      serializer.consume(boost::beast::buffer_bytes(buffers));
    });
  }
  return bytes;
}

}  // namespace tavro::net
