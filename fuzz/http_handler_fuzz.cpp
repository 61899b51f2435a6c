// The request handler alone, without client connections: any path, method
// and presented credentials go to THTTPServer::OnCommandGet through an
// exchange that keeps what would have been written (a command's answer comes
// from the server's thread, which is waited for). Much faster than the
// whole-request target, so it can check the routing itself against a reading
// of the rules written here (the MAC field taken with the reference token
// rule):
//   - credentials that differ from the configured pair, or do not decode: 401
//     with the Basic challenge, and no command;
//   - none of "/scan", "/on", "/off", "/mac" in the path: the help page,
//     unless the path is "/sockets" or "/sockets/" (the command "sockets"),
//     or "/state" or starts with "/state/" (its MAC field as for "/on/",
//     handed over with "state"); "/mac": the MAC page; neither command nor
//     "close" is handed over for a page;
//   - "/scan": the command "scan", answered with the stand-in's text;
//   - otherwise token 2 at "/" (when there are more than two tokens) is the MAC
//     field: without "-" or ":" the answer is "Invalid MacAddress!" with no
//     command; with one, "/on/" hands over "on", else "/off/" hands over
//     "off", else nothing, and the answer is the stand-in's text or
//     {"result": false};
//   - after the answer of every command request "close" is handed over, except
//     when the stand-in raised the MAC conversion error, which answers 500
//     with the error's message.
//
// Input: byte 0 flags (bit 0: the server requires admin:kiwi7; bits 1-2: GET,
// HEAD or POST; bit 3: credentials are presented; bit 4: they are malformed),
// then path, user name and password separated by NUL bytes.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "device/mac_address.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/network_guard.h"
#include "fuzz/reference_tokens.h"
#include "httpd/http_server.h"
#include "httpd/page_text.h"
#include "httpd/result_text.h"
#include "net/http_exchange.h"
#include "net/http_response.h"
#include "tests/support/recording_exchange.h"

namespace {

constexpr const char* kScanAnswer = "{\"result\": true, \"ip\": \"127.0.0.9\", \"mac\": \"7A-76-19-0B-94-28\", \"state\": \"ON\"}";
constexpr const char* kOnAnswer = "{\"result\": true}";
constexpr const char* kOffAnswer = "{\"result\": true, \"switched\": \"off\"}";

// The servers' threads call OnCommand while this target's thread waits for
// the outcome of one input.
struct CommandLog {
  std::mutex Lock;  // guards Calls
  std::condition_variable Changed;
  std::vector<std::pair<std::string, std::string>> Calls;  // "(raised)" for the conversion error
};
CommandLog Log;

void Record(const std::string& mac, const std::string& command) {
  {
    std::lock_guard<std::mutex> lock(Log.Lock);
    Log.Calls.emplace_back(mac, command);
  }
  Log.Changed.notify_all();
}

// A command request's work has ended: "close" or the error was the last call.
bool CommandEnded() {
  return !Log.Calls.empty() && (Log.Calls.back().second == "close" || Log.Calls.back().second == "(raised)");
}

tavro::THTTPServer* MakeServer(bool with_credentials) {
  // Timeout 0: a command that nobody answers does not hold the input up.
  auto* server = new tavro::THTTPServer(0, 0);
  if (with_credentials) server->SetCredentials("admin", "kiwi7");
  server->OnCommand = [server](const std::string& mac, const std::string& command) {
    Record(mac, command);
    if (command == "close") return;
    if (command == "scan") server->SetResponse(kScanAnswer);
    if (command == "on" || command == "off") {
      try {
        (void)tavro::ParseMacAddress(mac);  // throws as the device layer would
      } catch (...) {
        Record("", "(raised)");
        throw;
      }
      server->SetResponse(command == "on" ? kOnAnswer : kOffAnswer);
    }
  };
  server->Start();
  return server;
}

// Made by LLVMFuzzerInitialize, once the network namespace has been checked;
// kept for the whole run.
tavro::THTTPServer* Open = nullptr;
tavro::THTTPServer* Guarded = nullptr;

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The command word and MAC text a command path hands over ("" for none), and
// the answer it must get, or the "Invalid MacAddress!" answer.
struct Command {
  std::string Word;
  std::string Mac;
  bool Invalid = false;
};

bool HasRouteWord(const std::string& path) {
  return Contains(path, "/scan") || Contains(path, "/on") || Contains(path, "/off") || Contains(path, "/mac");
}

bool IsSocketList(const std::string& path) { return path == "/sockets" || path == "/sockets/"; }

bool IsStatePath(const std::string& path) { return path == "/state" || path.rfind("/state/", 0) == 0; }

Command ExpectedCommand(const std::string& path) {
  if (!HasRouteWord(path) && IsSocketList(path)) return {"sockets", "", false};
  if (Contains(path, "/scan")) return {"scan", "", false};
  const std::vector<std::string> tokens = tavro::fuzz::ReferenceSplit(tavro::fuzz::ReferenceEscape(path), '/');
  const std::string mac = tokens.size() > 2 ? tavro::fuzz::ReferenceUnescape(tokens[2]) : "";
  if (!Contains(mac, "-") && !Contains(mac, ":")) return {"", "", true};
  if (!HasRouteWord(path) && IsStatePath(path)) return {"state", mac, false};
  if (Contains(path, "/on/")) return {"on", mac, false};
  if (Contains(path, "/off/")) return {"off", mac, false};
  return {"", "", false};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavro::fuzz::RequireEmptyNetworkNamespace();  // the servers bind a port
  Open = MakeServer(false);
  Guarded = MakeServer(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const bool guarded = flags & 1;
  static const char* const kMethods[] = {"GET", "HEAD", "POST", "GET"};
  std::vector<std::string> fields = tavro::fuzz::SplitAtNul(data + 1, size - 1);
  fields.resize(std::max<std::size_t>(fields.size(), 3));  // path, user name, password

  tavro::net::HttpRequest request;
  request.Method = kMethods[(flags >> 1) & 3];
  request.Path = fields[0];
  if (flags & 8) {
    request.Credentials.Presented = true;
    request.Credentials.Malformed = (flags & 16) != 0;
    request.Credentials.UserName = fields[1];
    request.Credentials.Password = fields[2];
  }
  const tavro::net::BasicCredentials presented = request.Credentials;
  const std::string path = request.Path;

  const bool authorised = !presented.Malformed && presented.UserName == (guarded ? "admin" : "") &&
                          presented.Password == (guarded ? "kiwi7" : "");
  const bool page = !HasRouteWord(path) && !IsSocketList(path) && !IsStatePath(path);
  const bool command_request = authorised && !page && !Contains(path, "/mac");

  {
    std::lock_guard<std::mutex> lock(Log.Lock);
    Log.Calls.clear();
  }
  tavro::test::ResponseRecord record;
  (guarded ? Guarded : Open)->OnCommandGet(record.Exchange(std::move(request)));
  FUZZ_CHECK(record.AwaitResponses(1, std::chrono::seconds(10)), "every request is answered");
  std::vector<std::pair<std::string, std::string>> calls;
  {
    // A command's "close" follows its answer.
    std::unique_lock<std::mutex> lock(Log.Lock);
    FUZZ_CHECK(!command_request || Log.Changed.wait_for(lock, std::chrono::seconds(10), CommandEnded),
               "every command request ends with \"close\" or an error");
    calls = Log.Calls;
  }
  const std::vector<tavro::net::HttpResponse> written = record.Responses();
  const bool raised = !calls.empty() && calls.back().second == "(raised)";
  if (raised) calls.pop_back();

  if (!authorised) {
    FUZZ_CHECK(!raised && calls.empty(), "refused credentials start nothing");
    FUZZ_CHECK(written.size() == 1 && written[0].Status == 401 && written[0].Challenge == "Basic realm=\"TavroCtl\"",
               "refused credentials get 401 with the Basic challenge");
    return 0;
  }
  if (page || Contains(path, "/mac")) {
    FUZZ_CHECK(!raised && calls.empty(), "a page request starts nothing");
    FUZZ_CHECK(written.size() == 1 && written[0].Status == 200 && written[0].ContentType == tavro::kTextContentType &&
                   written[0].Body.find("<") != std::string::npos,
               "a page request gets a page");
    return 0;
  }

  const Command expected = ExpectedCommand(path);
  std::vector<std::pair<std::string, std::string>> handed;
  if (!expected.Word.empty()) handed.emplace_back(expected.Mac, expected.Word);
  if (raised) {
    FUZZ_CHECK(expected.Word == "on" || expected.Word == "off", "only a MAC text can raise an error");
    FUZZ_CHECK(calls == handed, "the command is handed over, and no \"close\" after an error");
    FUZZ_CHECK(written.size() == 1 && written[0].Status == 500, "the error answers 500");
    return 0;
  }
  handed.emplace_back("", "close");
  FUZZ_CHECK(calls == handed, "the command words follow the path, then \"close\"");
  std::string body = tavro::kResultFalse;
  if (expected.Invalid) body = tavro::kInvalidMacAddress;
  if (expected.Word == "scan") body = kScanAnswer;
  if (expected.Word == "on") body = kOnAnswer;
  if (expected.Word == "off") body = kOffAnswer;
  FUZZ_CHECK(written.size() == 1 && written[0].Status == 200 && written[0].Body == body &&
                 written[0].ContentType == tavro::kTextContentType,
             "a command request answers 200 with its result text");
  return 0;
}
