// Exchanges without a socket: each response that would have gone on the wire
// is kept, so that a handler and the exchange itself can be tested on their
// own, also when the response comes later from another thread. Free of
// GoogleTest: the fuzz targets use it too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/http_exchange.h"

namespace tavro::test {

// The responses of the exchanges made with it, in the order they came. Any
// thread; an exchange may outlive it.
class ResponseRecord {
 public:
  // A GET of `path` that presents `credentials`, answered into this record.
  std::shared_ptr<net::HttpExchange> Exchange(std::string path, net::BasicCredentials credentials = {}) {
    return Exchange(net::HttpRequest{"GET", std::move(path), std::move(credentials)});
  }
  std::shared_ptr<net::HttpExchange> Exchange(net::HttpRequest request) {
    return std::make_shared<net::HttpExchange>(std::move(request), [shared = Inner](net::HttpResponse response) {
      {
        std::lock_guard<std::mutex> lock(shared->RecordLock);
        shared->Recorded.push_back(std::move(response));
      }
      shared->Changed.notify_all();
    });
  }

  std::vector<net::HttpResponse> Responses() const {
    std::lock_guard<std::mutex> lock(Inner->RecordLock);
    return Inner->Recorded;
  }

  // Waits until `count` responses have come; false after `limit`.
  bool AwaitResponses(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(Inner->RecordLock);
    return Inner->Changed.wait_for(lock, limit, [&] { return Inner->Recorded.size() >= count; });
  }

 private:
  struct Shared {
    std::mutex RecordLock;  // guards Recorded
    std::condition_variable Changed;
    std::vector<net::HttpResponse> Recorded;
  };
  const std::shared_ptr<Shared> Inner = std::make_shared<Shared>();
};

// Runs `handler` on a fresh exchange of `request` and lets it go, as the
// listener does (an error raised becomes Fail), then waits for its one
// response, which may come from another thread. Gives that response, or one
// with status 0 when none came within `limit`.
template <typename Handler>
net::HttpResponse Handle(Handler&& handler, net::HttpRequest request,
                         std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  ResponseRecord record;
  {
    const std::shared_ptr<net::HttpExchange> exchange = record.Exchange(std::move(request));
    try {
      handler(exchange);
    } catch (const std::exception& error) {
      exchange->Fail(error.what());
    }
  }
  net::HttpResponse none;
  none.Status = 0;
  if (!record.AwaitResponses(1, limit)) return none;
  return record.Responses().front();
}

// Handle for a GET of `path` that presents `credentials`.
template <typename Handler>
net::HttpResponse Handle(Handler&& handler, std::string path, net::BasicCredentials credentials = {}) {
  return Handle(std::forward<Handler>(handler), net::HttpRequest{"GET", std::move(path), std::move(credentials)});
}

}  // namespace tavro::test
