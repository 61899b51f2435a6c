// A request handler for the listener's tests: it records every request it is
// given, then does what the test asks (by default, it answers "hello from "
// and the path). Any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "net/http_exchange.h"

namespace tavro::test {

inline constexpr const char* kTextType = "text/html; charset=ISO-8859-1";

class RecordingHandler {
 public:
  using Reaction = std::function<void(const std::shared_ptr<net::HttpExchange>& exchange)>;

  // Set before the handler is first called.
  Reaction React = [](const std::shared_ptr<net::HttpExchange>& exchange) {
    exchange->Send("hello from " + exchange->Request.Path, kTextType);
  };

  // The handler; `this` must outlive every call of it.
  net::HttpHandler Handler() {
    return [this](const std::shared_ptr<net::HttpExchange>& exchange) {
      {
        std::lock_guard<std::mutex> lock(SeenLock);
        Seen.push_back(exchange->Request);
      }
      if (React) React(exchange);
    };
  }

  // The requests recorded so far, in the order they came.
  std::vector<net::HttpRequest> SeenRequests() {
    std::lock_guard<std::mutex> lock(SeenLock);
    return Seen;
  }

 private:
  std::mutex SeenLock;  // guards Seen
  std::vector<net::HttpRequest> Seen;
};

}  // namespace tavro::test
