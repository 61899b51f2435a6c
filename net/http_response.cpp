#include "net/http_response.h"

#include <string>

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
  // Every value is the listener's own (content types, the challenge, a
  // number, the date), never text of a request: no line break can get in.
  const auto field = [](std::string& bytes, std::string_view name, std::string_view value) {
    bytes.append(name).append(": ").append(value).append("\r\n");
  };
  std::string bytes;
  bytes.reserve(256 + (with_body ? response.Body.size() : 0));
  bytes.append("HTTP/1.1 ").append(std::to_string(response.Status)).append(" ").append(ReasonPhrase(response.Status));
  bytes.append("\r\n");
  field(bytes, "Connection", "close");
  if (!response.ContentType.empty()) field(bytes, "Content-Type", response.ContentType);
  // The length of the body also when a HEAD response leaves it out.
  field(bytes, "Content-Length", std::to_string(response.Body.size()));
  field(bytes, "Date", date);
  if (!response.Challenge.empty()) field(bytes, "WWW-Authenticate", response.Challenge);
  if (!response.RetryAfter.empty()) field(bytes, "Retry-After", response.RetryAfter);
  bytes.append("\r\n");
  if (with_body) bytes.append(response.Body);
  return bytes;
}

}  // namespace tavro::net
