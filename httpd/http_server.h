// THTTPServer: the HTTP control server. It checks Basic credentials, serves
// the help and MAC pages, and relays one command at a time between an HTTP
// client and the controller: the command goes out through OnCommand, its
// result comes back through SetResponse, and the waiting request answers with
// it, or with {"result": false} once Timeout seconds have passed.
//
// Threads: the listener's threads (net/http_listener.h) run OnCommandGet for
// every request; pages and refusals are answered there at once, and a command
// joins the queue of waiting commands. The server's own thread takes the
// commands one at a time, in the order they came: it hands each over, waits
// for its result, answers and hands over "close". The device worker's
// threads call SetResponse and SetLastMacAddress.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "httpd/command_queue.h"
#include "httpd/page_cache.h"
#include "net/http_exchange.h"
#include "net/http_listener.h"
#include "util/auto_reset_event.h"
#include "util/clock.h"
#include "util/thread.h"

namespace tavro {

class THTTPServer {
 public:
  // Receives "scan" with an empty MAC text, "on" or "off" with the MAC field of
  // the path as written there, "sockets" (list every socket) with an empty
  // MAC text, "state" (one socket's scan answer) with the MAC field of its
  // path, and "close" with an empty MAC text once a command's answer has
  // been handed to its connection. Runs on the server's thread; it starts
  // the work and returns, and the result comes later through SetResponse. An
  // error it raises answers the request with 500.
  using CommandEvent = std::function<void(const std::string& mac_address, const std::string& command)>;

  // How many commands may wait for their turn behind the one that runs. One
  // more is refused with 503 and a Retry-After of Timeout seconds.
  static constexpr std::size_t kMaxWaitingCommands = 16;

  // Nothing is bound until Start. The listener takes the low 16 bits of
  // `port` (0 lets the system choose, see ListeningPort). `timeout` is how
  // many seconds a command request waits for its result; 0 or less answers at
  // once. `limits` protect the listener from clients that send too much or
  // nothing at all.
  THTTPServer(std::int32_t port, std::int32_t timeout, net::HttpLimits limits = {});

  // The program never frees its server. Destroying one refuses the commands
  // that wait, lets the one that runs end, and stops the listener.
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

  // Stores `text` as the answer of the command in progress without waking
  // the waiting request: the answer it gives should its time-out come before
  // SetResponse, as a list of the sockets found so far. Any thread; dropped
  // like SetResponse's text when no command waits.
  void SetInterimResponse(const std::string& text);

  // The MAC text of the socket that last answered a scan, shown by both pages.
  // Any thread.
  void SetLastMacAddress(const std::string& mac_address);
  std::string LastMacAddress() const;

  // The port bound by Start (the configured one unless that was 0).
  std::uint16_t ListeningPort() const;

  // The handling of one GET, HEAD or POST request, in this order: trace,
  // authentication, routing by case-sensitive substrings of the path (the help
  // page unless it has "/scan", "/on", "/off" or "/mac", or is the socket list
  // "/sockets" or a state path "/state/MAC"; the MAC page for "/mac"; then a
  // command). A command waits for its turn in the queue, or is refused with
  // 503 when kMaxWaitingCommands wait already. Never waits; the listener
  // calls it on one of its threads.
  void OnCommandGet(const std::shared_ptr<net::HttpExchange>& exchange);

  // For tests: how many commands wait for their turn now.
  std::size_t CommandsWaiting() const { return Commands.Waiting(); }

  const std::int32_t Port;     // as given; the help page shows it
  const std::int32_t Timeout;  // seconds a command request waits

 private:
  // The server's thread: runs the queued commands, one at a time, until the
  // server is destroyed.
  void Execute();
  bool Authenticate(const net::BasicCredentials& presented) const;
  void RefuseCommand(net::HttpExchange& exchange);
  // Hands the command over, waits for its result, answers, hands over "close".
  // An error of OnCommand answers 500 and skips the rest.
  void RunCommand(net::HttpExchange& exchange);
  // Hands the command of `path` over and waits for its result, or stores
  // the answer of a path without a MAC address.
  void HandOver(const std::string& path, AutoResetEvent& result_event);
  // Answers with the result stored, then empties it and hands over "close".
  void Answer(net::HttpExchange& exchange);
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

  // Set before Start, read-only afterwards: no lock.
  std::string UserName;
  std::string Password;

  // The commands that wait for the server's thread, which takes one at a
  // time: a command runs from its reset to the return of "close" before the
  // next one starts, so commands never overlap.
  CommandQueue Commands{kMaxWaitingCommands};

  mutable std::mutex ResultLock;  // guards the three fields below
  std::string Response;
  // Replaced at the start of each command. The waiting command holds its own
  // reference, so an event is never freed while it is waited on or signalled.
  std::shared_ptr<AutoResetEvent> ResponseEvent;
  std::string ScannedMacAddress;  // LastMacAddress

  // Declared last: destroyed first, before everything its threads use.
  std::unique_ptr<net::HttpListener> Listener;
  std::unique_ptr<JoinableThread> Thread;  // the server's thread, from Start on
};

}  // namespace tavro
