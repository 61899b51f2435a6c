// An exchange without a socket: it keeps every response that would have gone
// on the wire, so that a handler and the exchange itself can be tested on
// their own. Free of GoogleTest: the fuzz targets use it too.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "net/http_exchange.h"

namespace tavro::test {

class RecordingExchange : public net::HttpExchange {
 public:
  explicit RecordingExchange(net::HttpRequest request) : HttpExchange(std::move(request)) {}
  // A GET of `path` that presents `credentials`.
  explicit RecordingExchange(std::string path, net::BasicCredentials credentials = {})
      : HttpExchange(net::HttpRequest{"GET", std::move(path), std::move(credentials)}) {}

  bool ClientGone() override { return Gone; }

  // Every response written, in order.
  std::vector<net::HttpResponse> Written;
  // While set, Write fails as it does once the client has gone.
  bool WriteFails = false;
  // While set, the client has left: ClientGone says so.
  bool Gone = false;

 protected:
  void Write(const net::HttpResponse& response) override {
    if (WriteFails) throw net::HttpWriteError("the client has gone");
    Written.push_back(response);
  }
};

// Runs `handler` on `exchange` and completes it as the listener does; gives
// the one response written, or a response with status 0 when there was not
// exactly one.
template <typename Handler>
net::HttpResponse Handle(Handler&& handler, RecordingExchange& exchange) {
  handler(exchange);
  exchange.Finish();
  if (exchange.Written.size() == 1) return exchange.Written.front();
  net::HttpResponse none;
  none.Status = 0;
  return none;
}

}  // namespace tavro::test
