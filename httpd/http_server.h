// THTTPServer: the HTTP control server. It checks Basic credentials, serves
// the help and MAC pages, and relays one command at a time between an HTTP
// client and the controller: the command goes out through OnCommand, its
// result comes back through SetResponse, and the waiting request answers with
// it, or with {"result": false} once Timeout seconds have passed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "httpd/command_queue.h"
#include "httpd/page_cache.h"
#include "httpd/result_text.h"
#include "net/http_exchange.h"
#include "net/http_listener.h"
#include "util/auto_reset_event.h"
#include "util/clock.h"

namespace tavro {

class THTTPServer {
 public:
  // Receives "scan" with an empty MAC text, "on" or "off" with the MAC field of
  // the path as written there, and "close" with an empty MAC text once a
  // command's answer has been written. Runs on the request's connection
  // thread; it starts the work and returns, and the result comes later
  // through SetResponse. An error it raises answers the request with 500.
  using CommandEvent = std::function<void(const std::string& mac_address, const std::string& command)>;

  // Nothing is bound until Start. The listener takes the low 16 bits of
  // `port` (0 lets the system choose, see ListeningPort). `timeout` is how
  // many seconds a command request waits for its result; 0 or less answers at
  // once. `limits` protect the listener from clients that send too much or
  // nothing at all. `after_burst`, when set, runs each time a burst of
  // connections is over (see net::HttpListener).
  THTTPServer(std::int32_t port, std::int32_t timeout, net::HttpLimits limits = {},
              std::function<void()> after_burst = {});

  // The program never frees its server. Destroying one ends its thread within
  // a second, stops accepting, and waits for requests in progress.
  ~THTTPServer();

  THTTPServer(const THTTPServer&) = delete;
  THTTPServer& operator=(const THTTPServer&) = delete;

  // The pair that every request must present; an empty pair means that no
  // request may present credentials. Call before Start.
  void SetCredentials(const std::string& user_name, const std::string& password);

  // Attach before Start. Without a receiver, command paths get 200 with an
  // empty body.
  CommandEvent OnCommand;

  // The clock a command request waits on for its result. Set before Start;
  // it must outlive the server.
  Clock* Time = &SystemClock();

  // Binds the port (throws net::BindError, AddressInUse() when it is taken),
  // starts the server's thread, then accepts requests.
  void Start();

  // The result text of the command in progress, from any thread. The waiting
  // request sends the last text stored before it reads it; a text stored
  // while no command waits is dropped when the next command starts.
  void SetResponse(const std::string& text);

  // The MAC text of the socket that last answered a scan, shown by both pages.
  // Any thread.
  void SetLastMacAddress(const std::string& mac_address);
  std::string LastMacAddress() const;

  // For tests: the port bound by Start (the configured one unless that was
  // 0).
  std::uint16_t ListeningPort() const;

  // The handling of one GET, HEAD or POST request, in this order: trace,
  // authentication, routing by case-sensitive substrings of the path (the help
  // page unless it has "/scan", "/on", "/off" or "/mac"; the MAC page for
  // "/mac"; then a command), and for a command: wait for its turn, hand it
  // over, wait for its result, answer, hand over "close". A command whose
  // client has gone by its turn is not handed over, nor answered; "close"
  // follows every command handed over that raised no error, also when its
  // answer could not be written. The listener calls it on the connection's
  // thread.
  void OnCommandGet(net::HttpExchange& exchange);

  const std::int32_t Port;     // as given; the help page shows it
  const std::int32_t Timeout;  // seconds a command request waits

 private:
  bool Authenticate(const net::BasicCredentials& presented) const;
  void RunCommand(net::HttpExchange& exchange, const std::string& path);
  // Hands the command of `path` over and waits for its result, or stores
  // the answer of a path without a MAC address.
  void HandOver(const std::string& path, AutoResetEvent& result_event);
  // Answers with the result stored, then empties it and hands over "close".
  void Answer(net::HttpExchange& exchange);
  void EndCommand();
  // Empties Response and gives ResponseEvent a fresh, unsignalled event.
  std::shared_ptr<AutoResetEvent> ResetResponse();
  void StoreResponse(const std::string& text);
  std::string ReadResponse() const;
  std::string MacText() const;
  std::chrono::milliseconds WaitTime() const;

  void SendText(net::HttpExchange& exchange, const std::string& text);
  void SendStatus(net::HttpExchange& exchange, int status);
  void SendHelpPage(net::HttpExchange& exchange);
  void SendMacPage(net::HttpExchange& exchange);

  // The help and MAC pages as last built; each has its own lock.
  PageCache HelpPages;
  PageCache MacPages;

  // Shared with the server's thread, which runs while it is set.
  std::shared_ptr<std::atomic<bool>> Running;
  std::unique_ptr<net::HttpListener> Listener;

  // Set before Start, read-only afterwards: no lock.
  std::string UserName;
  std::string Password;

  // A command request holds its turn from its reset to the return of
  // "close", so that commands never overlap; the others wait for theirs, in
  // the order they came.
  CommandQueue Commands;

  mutable std::mutex ResultLock;  // guards the three fields below
  std::string Response;
  // Replaced at the start of each command. The waiting request holds its own
  // reference, so an event is never freed while it is waited on or signalled.
  std::shared_ptr<AutoResetEvent> ResponseEvent;
  std::string ScannedMacAddress;  // LastMacAddress
};

}  // namespace tavro
