/*
 * Builds the response of an exchange and passes it on at most once: Send, Fail and Finish check
 * ResponseSent first, and RespondOnce sets it.
 */
#include "net/http_exchange.h"

#include <stdexcept>

namespace tavro::net {

void HttpExchange::Send(std::string body, std::string content_type) {
  if (ResponseSent) throw std::logic_error("The response has been sent already");
  HttpResponse response;
  response.Status = Status;
  response.ContentType = std::move(content_type);
  response.Body = std::move(body);
  RespondOnce(std::move(response));
}

void HttpExchange::Fail(std::string_view message) {
  if (ResponseSent) return;
  RespondOnce(ErrorResponse(message));
}

void HttpExchange::Finish() {
  if (ResponseSent) return;
  HttpResponse response = StatusResponse(Status);
  response.Challenge = Challenge;
  if (RetryAfter.count() > 0) response.RetryAfter = std::to_string(RetryAfter.count());
  RespondOnce(std::move(response));
}

void HttpExchange::RespondOnce(HttpResponse response) {
  // Set before the call, so that if the responder throws, the destructor's Finish does not respond
  // again.
  ResponseSent = true;
  if (Respond) Respond(std::move(response));
}

}  // namespace tavro::net
