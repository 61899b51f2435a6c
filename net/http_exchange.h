// One request and its response, as a handler sees them. The listener gives the
// handler an exchange for each request; tests can give it one of their own.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/http_request.h"
#include "net/http_response.h"

namespace tavro::net {

// Thrown by Send when the response cannot be written, usually because the
// client has gone. The handler's work for this request ends there.
class HttpWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HttpExchange {
 public:
  explicit HttpExchange(HttpRequest request) : Request(std::move(request)) {}
  virtual ~HttpExchange() = default;
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // Sets the status of the response; 200 unless set. Send uses it, and so does
  // the response that Finish sends when the handler sent nothing.
  void SetStatus(int status) { Status = status; }

  // Sets the "WWW-Authenticate" value of the response that Finish sends.
  void SetChallenge(std::string challenge) { Challenge = std::move(challenge); }

  // Sends `body` with `content_type` and the status set so far, at once. One
  // response per exchange: a second Send throws std::logic_error. Throws
  // HttpWriteError when the bytes cannot be written.
  void Send(std::string body, std::string content_type);

  // True once a response has been sent, or its sending has been tried, or
  // the exchange has been abandoned.
  bool Sent() const { return ResponseSent; }

  // True when the client has ended the connection since it sent the request
  // (closed its sending side, or reset it): nobody will read the response.
  // An exchange without a connection has a client that stays.
  virtual bool ClientGone() { return false; }

  // Gives the exchange up without a response, for a client that has gone:
  // Finish and Fail send nothing after it.
  void Abandon() { ResponseSent = true; }

  // Called by the listener once the handler has returned: unless the handler
  // sent a response, sends the status set (an empty body for 200, a small
  // status page otherwise) with the challenge, if any.
  void Finish();

  // Called by the listener when the handler raised an error with `message`:
  // unless a response went out already, sends ErrorResponse(message).
  void Fail(std::string_view message);

  const HttpRequest Request;

 protected:
  // Puts `response` on the wire, or throws HttpWriteError.
  virtual void Write(const HttpResponse& response) = 0;

 private:
  // Marks the exchange as answered before writing, so that a failed write is
  // not followed by a second response.
  void WriteOnce(const HttpResponse& response);

  // Only the thread serving the request touches these.
  int Status = 200;
  std::string Challenge;
  bool ResponseSent = false;
};

// Runs for every GET, HEAD or POST request that passed the session's own
// checks. It answers through the exchange; an error it raises before
// answering becomes a 500 response with the error's message. For HEAD the
// session sends the same headers without the body.
using HttpHandler = std::function<void(HttpExchange& exchange)>;

}  // namespace tavro::net
