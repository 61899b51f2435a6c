#include "net/http_response.h"

namespace tavro::net {

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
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
  response.ContentType = kTextContentType;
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
  std::string bytes = "HTTP/1.1 " + std::to_string(response.Status) + " " + std::string(ReasonPhrase(response.Status)) +
                      "\r\nConnection: close\r\n";
  if (!response.ContentType.empty()) bytes += "Content-Type: " + response.ContentType + "\r\n";
  bytes += "Content-Length: " + std::to_string(response.Body.size()) + "\r\n";
  bytes += "Date: " + std::string(date) + "\r\n";
  if (!response.Challenge.empty()) bytes += "WWW-Authenticate: " + response.Challenge + "\r\n";
  bytes += "\r\n";
  if (with_body) bytes += response.Body;
  return bytes;
}

}  // namespace tavro::net
