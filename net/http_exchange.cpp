#include "net/http_exchange.h"

namespace tavro::net {

void HttpExchange::Send(std::string body, std::string content_type) {
  if (ResponseSent) throw std::logic_error("The response has been sent already");
  HttpResponse response;
  response.Status = Status;
  response.ContentType = std::move(content_type);
  response.Body = std::move(body);
  WriteOnce(response);
}

void HttpExchange::Finish() {
  if (ResponseSent) return;
  HttpResponse response = StatusResponse(Status);
  response.Challenge = Challenge;
  WriteOnce(response);
}

void HttpExchange::Fail(std::string_view message) {
  if (ResponseSent) return;
  WriteOnce(ErrorResponse(message));
}

void HttpExchange::WriteOnce(const HttpResponse& response) {
  ResponseSent = true;
  Write(response);
}

}  // namespace tavro::net
