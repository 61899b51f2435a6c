// One request and its response, as a handler sees them. The listener gives
// the handler an exchange for each request; tests make their own with a
// responder that keeps what would have gone on the wire.
//
// An exchange is shared: the handler answers during its call, or keeps the
// exchange and answers later from another thread (a command that waits for a
// socket does). Exactly one response goes out: the first Send or Fail, or,
// when the last holder lets the exchange go without either, the status set so
// far (an empty 200 unless set) with its challenge and retry time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_request.h"
#include "net/http_response.h"

namespace tavro::net {

class HttpExchange {
 public:
  // Takes the one response of the exchange to its client. Called once, on
  // the thread that answers; it must neither block nor throw.
  using Responder = std::function<void(HttpResponse response)>;
  // Told, last, that the exchange has been let go: its handler's work for
  // the request is over. Same rules as the responder.
  using Release = std::function<void()>;

  HttpExchange(HttpRequest request, Responder responder, Release released = {})
      : Request(std::move(request)), Respond(std::move(responder)), Released(std::move(released)) {}
  // Sends the status set so far, unless a response has gone, then tells the
  // release.
  ~HttpExchange() {
    Finish();
    if (Released) Released();
  }

  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // The status of the response; 200 unless set. Send uses it, and so does
  // the response sent when the exchange is let go unanswered.
  void SetStatus(int status) { Status = status; }
  // The "WWW-Authenticate" value of the response sent when the exchange is
  // let go unanswered.
  void SetChallenge(std::string challenge) { Challenge = std::move(challenge); }
  // The "Retry-After" of the response sent when the exchange is let go
  // unanswered.
  void SetRetryAfter(std::chrono::seconds delay) { RetryAfter = delay; }

  // Sends `body` with `content_type` and the status set so far. One response
  // per exchange: a second Send throws std::logic_error.
  void Send(std::string body, std::string content_type);

  // Unless a response has gone, sends ErrorResponse(message): for an error
  // raised while the request was handled.
  void Fail(std::string_view message);

  const HttpRequest Request;

 private:
  void Finish();
  void RespondOnce(HttpResponse response);

  // One thread at a time: the handler's, then whichever thread it handed
  // the exchange to (a hand-over through a lock orders the two).
  const Responder Respond;
  const Release Released;
  int Status = 200;
  std::string Challenge;
  std::chrono::seconds RetryAfter{0};  // no header when 0
  bool ResponseSent = false;
};

// Runs on a listener thread for every GET, HEAD or POST request that passed
// the listener's own checks, and must not wait: it answers through the
// exchange at once, or hands the exchange to a thread that may wait. An error
// it raises before answering becomes a 500 response with the error's message.
// For HEAD the listener sends the same headers without the body.
using HttpHandler = std::function<void(const std::shared_ptr<HttpExchange>& exchange)>;

}  // namespace tavro::net
