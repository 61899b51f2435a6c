// An exchange without a socket: it keeps the response the listener would have
// written, so that the request handling can be tested on its own.
#pragma once

#include <string>

#include "net/http_exchange.h"

namespace tavro::test {

class RecordingExchange : public net::HttpExchange {
 public:
  explicit RecordingExchange(std::string path, net::BasicCredentials credentials = {})
      : HttpExchange(net::HttpRequest{"GET", std::move(path), std::move(credentials)}) {}

  net::HttpResponse Written;

 protected:
  void Write(const net::HttpResponse& response) override {
    Written = response;
  }
};

// Runs `handler` on `exchange` and completes it as the listener does.
template <typename Handler>
net::HttpResponse Handle(Handler&& handler, RecordingExchange& exchange) {
  handler(exchange);
  exchange.Finish();
  return exchange.Written;
}

}  // namespace tavro::test
