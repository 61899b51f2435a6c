#include "httpd/http_server.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include "httpd/help_page.h"
#include "httpd/mac_page.h"
#include "httpd/page_text.h"
#include "httpd/result_text.h"
#include "util/thread.h"
#include "util/tokens.h"
#include "util/trace.h"
#include "util/version.h"

namespace tavro {
namespace {

// Stack of the server's own thread, on which every command runs.
constexpr std::size_t kServerStackSize = 4 * 1024 * 1024;
// The realm of the Basic challenge sent with 401.
constexpr const char* kRealm = "TavroCtl";

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Compares every byte of the longer text whatever the contents, so that the
// time taken does not tell how much of a guess was right.
bool SameSecret(std::string_view presented, std::string_view expected) {
  const std::size_t length = std::max(presented.size(), expected.size());
  unsigned difference = presented.size() == expected.size() ? 0U : 1U;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char a = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    difference |= static_cast<unsigned>(a ^ b);
  }
  return difference == 0;
}

// A path with none of these words gets the help page, unless it is one of
// the two paths below.
bool HasRouteWord(std::string_view path) {
  return Contains(path, "/scan") || Contains(path, "/on") || Contains(path, "/off") || Contains(path, "/mac");
}

// The socket list: "/sockets", also with a slash at its end.
bool IsSocketsPath(std::string_view path) {
  return !HasRouteWord(path) && (path == "/sockets" || path == "/sockets/");
}

// One socket's state: "/state/" and a MAC field, or "/state" alone, which
// has an empty one. A path with a route word keeps that route.
bool IsStatePath(std::string_view path) {
  return !HasRouteWord(path) && (path == "/state" || path.starts_with("/state/"));
}

// Token 0 is the empty text before the leading "/": /on/MAC gives MAC as
// token 2; empty when the path has no third token.
std::string MacField(const std::string& path) {
  return GetTokenCount(path, '/') > 2 ? GetToken(path, 2, '/') : "";
}

bool HasMacSeparator(std::string_view mac_field) { return Contains(mac_field, "-") || Contains(mac_field, ":"); }

}  // namespace

THTTPServer::THTTPServer(std::int32_t port, std::int32_t timeout, net::HttpLimits limits)
    : Port(port),
      Timeout(timeout),
      // The title may fail (no version record): before anything is written.
      HelpPages([this](const std::string& mac_text) { return HelpPage(ProgramTitle(), Port, mac_text); }),
      MacPages([](const std::string& mac_text) { return MacPage(ProgramTitle(), mac_text); }),
      Listener(std::make_unique<net::HttpListener>(
          static_cast<std::uint16_t>(port),
          [this](const std::shared_ptr<net::HttpExchange>& exchange) { OnCommandGet(exchange); }, limits)) {}

THTTPServer::~THTTPServer() {
  for (const CommandQueue::Command& waiting : Commands.Close()) RefuseCommand(*waiting);
  if (Thread) Thread->Join();  // the command that runs ends within its time-out
  Listener.reset();            // every exchange has been let go
}

void THTTPServer::SetCredentials(const std::string& user_name, const std::string& password) {
  UserName = user_name;
  Password = password;
}

void THTTPServer::Start() {
  Listener->Start();
  Thread = std::make_unique<JoinableThread>(kServerStackSize, [this] { Execute(); });
}

void THTTPServer::Execute() {
  while (const CommandQueue::Command command = Commands.Take()) RunCommand(*command);
}

std::uint16_t THTTPServer::ListeningPort() const { return Listener->BoundPort(); }

void THTTPServer::SetResponse(const std::string& text) {
  Trace("THTTPServer.SetResponse(%s);", text);
  std::lock_guard<std::mutex> lock(ResultLock);
  Response = text;
  if (ResponseEvent) ResponseEvent->Set();
}

void THTTPServer::SetInterimResponse(const std::string& text) { StoreResponse(text); }

void THTTPServer::SetLastMacAddress(const std::string& mac_address) {
  std::lock_guard<std::mutex> lock(ResultLock);
  ScannedMacAddress = mac_address;
}

std::string THTTPServer::LastMacAddress() const {
  std::lock_guard<std::mutex> lock(ResultLock);
  return ScannedMacAddress;
}

void THTTPServer::OnCommandGet(const std::shared_ptr<net::HttpExchange>& exchange) {
  const std::string& path = exchange->Request.Path;
  Trace("uri: %s", path);
  if (!Authenticate(exchange->Request.Credentials)) return SendStatus(*exchange, 401);
  if (!HasRouteWord(path) && !IsSocketsPath(path) && !IsStatePath(path)) return SendHelpPage(*exchange);
  if (Contains(path, "/mac")) return SendMacPage(*exchange);
  if (!OnCommand) return;
  if (!Commands.Push(exchange)) RefuseCommand(*exchange);
}

bool THTTPServer::Authenticate(const net::BasicCredentials& presented) const {
  // Both comparisons run every time (no short cut), for the same reason.
  const bool same_user = SameSecret(presented.UserName, UserName);
  const bool same_password = SameSecret(presented.Password, Password);
  return same_user & same_password & !presented.Malformed;
}

void THTTPServer::RefuseCommand(net::HttpExchange& exchange) {
  exchange.SetStatus(503);
  // By then the command that runs has ended, and a place is free.
  exchange.SetRetryAfter(std::chrono::seconds(std::max<std::int32_t>(1, Timeout)));
}

void THTTPServer::RunCommand(net::HttpExchange& exchange) {
  try {
    const std::shared_ptr<AutoResetEvent> event = ResetResponse();
    HandOver(exchange.Request.Path, *event);
    Answer(exchange);
  } catch (const std::exception& error) {
    // The result is not emptied and "close" not handed over: the next
    // command's reset covers both.
    exchange.Fail(error.what());
  } catch (...) {
    exchange.Fail("Unknown error");
  }
}

void THTTPServer::HandOver(const std::string& path, AutoResetEvent& result_event) {
  if (IsSocketsPath(path)) {
    Trace("OnCommandGet(%s):: Timeout: %ds", path, Timeout);
    OnCommand("", "sockets");
    Time->WaitFor(result_event, WaitTime());
    return;
  }
  if (IsStatePath(path)) {
    const std::string mac_field = MacField(path);
    if (!HasMacSeparator(mac_field)) return StoreResponse(kInvalidMacAddress);
    Trace("OnCommandGet(%s):: Timeout: %ds", path, Timeout);
    OnCommand(mac_field, "state");
    Time->WaitFor(result_event, WaitTime());
    return;
  }
  if (Contains(path, "/scan")) {
    Trace("OnCommandGet(%s):: Timeout: %ds", path, Timeout);
    OnCommand("", "scan");
    Time->WaitFor(result_event, WaitTime());
    return;
  }
  const std::string mac_field = MacField(path);
  if (!HasMacSeparator(mac_field)) return StoreResponse(kInvalidMacAddress);
  Trace("OnCommandGet(%s):: Timeout: %ds", path, Timeout);
  if (Contains(path, "/on/")) {
    OnCommand(mac_field, "on");
  } else if (Contains(path, "/off/")) {
    OnCommand(mac_field, "off");
  }
  // A path that only looked like a command waits out the time-out too.
  Time->WaitFor(result_event, WaitTime());
}

void THTTPServer::Answer(net::HttpExchange& exchange) {
  // Only the stored text decides the answer, not how the wait ended. Once
  // handed to the connection, the answer is written if its client still
  // reads; the command's work ends here either way, so that a late answer of
  // it cannot become the next command's result.
  const std::string response = ReadResponse();
  SendText(exchange, response.empty() ? kResultFalse : response);
  StoreResponse("");
  OnCommand("", "close");
}

std::shared_ptr<AutoResetEvent> THTTPServer::ResetResponse() {
  std::lock_guard<std::mutex> lock(ResultLock);
  Response.clear();
  ResponseEvent = std::make_shared<AutoResetEvent>();
  return ResponseEvent;
}

void THTTPServer::StoreResponse(const std::string& text) {
  std::lock_guard<std::mutex> lock(ResultLock);
  Response = text;
}

std::string THTTPServer::ReadResponse() const {
  std::lock_guard<std::mutex> lock(ResultLock);
  return Response;
}

std::string THTTPServer::MacText() const {
  const std::string mac_address = LastMacAddress();
  return mac_address.empty() ? kMacPlaceholder : mac_address;
}

std::chrono::milliseconds THTTPServer::WaitTime() const {
  // In 64 bits, so that no time-out overflows; a negative one waits not at all.
  return std::chrono::milliseconds(std::max<std::int64_t>(0, std::int64_t{Timeout} * 1000));
}

void THTTPServer::SendText(net::HttpExchange& exchange, const std::string& text) {
  exchange.Send(text, kTextContentType);
}

void THTTPServer::SendStatus(net::HttpExchange& exchange, int status) {
  exchange.SetStatus(status);
  if (status == 401) exchange.SetChallenge(std::string("Basic realm=\"") + kRealm + "\"");
}

void THTTPServer::SendHelpPage(net::HttpExchange& exchange) { SendText(exchange, *HelpPages.Get(MacText())); }

void THTTPServer::SendMacPage(net::HttpExchange& exchange) { SendText(exchange, *MacPages.Get(MacText())); }

}  // namespace tavro
