// An HTTP response and its bytes on the wire.
#pragma once

#include <string>
#include <string_view>

namespace tavro::net {

struct HttpResponse {
  int Status = 200;
  std::string ContentType;  // no "Content-Type" header when empty
  std::string Challenge;    // value of "WWW-Authenticate"; no header when empty
  std::string RetryAfter;   // value of "Retry-After"; no header when empty
  std::string Body;
};

// The reason phrase of `status` ("OK", "Unauthorized", ...); "Unknown" for
// codes the listener never sends.
std::string_view ReasonPhrase(int status);

// The response for `status` when no body was given: an empty body for 200,
// else a small status page such as "<HTML><BODY><B>401 Unauthorized</B></BODY></HTML>",
// "text/html; charset=utf-8".
HttpResponse StatusResponse(int status);

// The response for an error raised while a request was handled: 500 with
// `message` as the body, "text/html; charset=ISO-8859-1" as the pages, its
// "<", ">" and "&" escaped so that text taken from the request cannot become
// markup.
HttpResponse ErrorResponse(std::string_view message);

// "<", ">" and "&" as character references; every other byte unchanged.
std::string EscapeMarkup(std::string_view text);

// The bytes of `response`: an "HTTP/1.1" status line, "Connection: close",
// "Content-Type" when set, "Content-Length" of the body, "Date" with `date`,
// "WWW-Authenticate" and "Retry-After" when set, an empty line, and the body unless `with_body`
// is false (HEAD), in which case "Content-Length" still gives its size.
std::string SerializeResponse(const HttpResponse& response, bool with_body, std::string_view date);

}  // namespace tavro::net
