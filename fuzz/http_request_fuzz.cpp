// A whole HTTP request, as raw bytes, through the real listener and request
// handler on 127.0.0.1 (inside an empty network namespace, see
// network_guard.h). A controller stand-in takes the commands: it answers
// "scan", "on" and "off" at once through SetResponse and, like the device
// layer, throws the MAC conversion error for a MAC text it cannot read.
//
// Input: byte 0 picks the server (bit 0: one that requires the credentials
// admin:kiwi7, else one that requires none); the rest is sent as the request.
// The client ends its sending side only when the server has not answered at
// once: a server waiting for the rest of an incomplete request then sees its
// end and closes.
//
// What must hold for every request:
//   - the server closes the connection (no hang), answering at most once;
//   - an answer is an HTTP/1.1 response with "Connection: close" and a
//     "Content-Length" that is the size of the body (HEAD: of the body it
//     leaves out);
//   - a 500 body carries no markup, whatever the request put into the message;
//   - commands never overlap; "on" and "off" come with a MAC field holding
//     "-" or ":", "scan" and "close" with none;
//   - a command answered by the stand-in gets status 200 with the stand-in's
//     text, and "close" follows it; a command that threw gets 500.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/mac_address.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/network_guard.h"
#include "httpd/http_server.h"
#include "tests/support/http_client/client_connection.h"
#include "tests/support/http_client/http_reply.h"

namespace {

namespace client = tavro::test;

constexpr std::chrono::milliseconds kReplyLimit{10'000};
constexpr const char* kScannedMac = "7A-76-19-0B-94-28";

// Calls of OnCommand during one request.
struct CommandLog {
  std::mutex Lock;  // guards everything below
  std::condition_variable Changed;
  std::vector<std::pair<std::string, std::string>> Calls;  // MAC text, command word
  std::string Answer;  // the text given to SetResponse for the last command
  bool Threw = false;  // the last command raised the MAC conversion error
  int InProgress = 0;  // commands handed over and not yet closed
};

CommandLog Log;

void OnCommand(tavro::THTTPServer& server, const std::string& mac, const std::string& command) {
  {
    std::lock_guard<std::mutex> lock(Log.Lock);
    Log.Calls.emplace_back(mac, command);
    if (command == "close") {
      Log.InProgress = 0;
      Log.Changed.notify_all();
      FUZZ_CHECK(mac.empty(), "\"close\" comes without a MAC text");
      return;
    }
    FUZZ_CHECK(Log.InProgress == 0, "commands never overlap");
    ++Log.InProgress;
  }
  std::string answer;
  if (command == "scan") {
    FUZZ_CHECK(mac.empty(), "\"scan\" comes without a MAC text");
    server.SetLastMacAddress(kScannedMac);
    answer = std::string("{\"result\": true, \"ip\": \"127.0.0.9\", \"mac\": \"") + kScannedMac +
             "\", \"state\": \"ON\"}";
  } else {
    FUZZ_CHECK(command == "on" || command == "off", "the command words are scan, on, off and close");
    FUZZ_CHECK(mac.find_first_of("-:") != std::string::npos, "a MAC field without a separator is no command");
    try {
      (void)tavro::ParseMacAddress(mac);
    } catch (...) {
      std::lock_guard<std::mutex> lock(Log.Lock);
      Log.Threw = true;
      Log.Changed.notify_all();
      throw;
    }
    answer = command == "on" ? "{\"result\": true}" : "{\"result\": true, \"switched\": \"off\"}";
  }
  {
    std::lock_guard<std::mutex> lock(Log.Lock);
    Log.Answer = answer;
  }
  server.SetResponse(answer);
}

tavro::THTTPServer* StartServer(bool with_credentials) {
  tavro::net::HttpLimits limits;
  limits.ReadDeadline = std::chrono::milliseconds(5000);
  // Timeout 0: a command request answers as soon as the stand-in has returned.
  auto* server = new tavro::THTTPServer(0, 0, limits);
  if (with_credentials) server->SetCredentials("admin", "kiwi7");
  server->OnCommand = [server](const std::string& mac, const std::string& command) {
    OnCommand(*server, mac, command);
  };
  server->Start();
  return server;
}

// Kept for the whole run; the process ends without freeing them.
tavro::THTTPServer* Open = nullptr;
tavro::THTTPServer* Guarded = nullptr;

// The answer taken apart by the tests' client, checked for the form that
// every answer must have.
client::HttpReply ParseAnswer(const std::string& bytes) {
  client::HttpReply reply = client::ParseReply(bytes);
  FUZZ_CHECK(reply.HasHead, "an answer has a complete head");
  const std::string& status_line = reply.StatusLine;
  FUZZ_CHECK(status_line.substr(0, 9) == "HTTP/1.1 " && status_line.size() >= 12, "the status line is HTTP/1.1");
  for (std::size_t i = 9; i < 12; ++i) {
    FUZZ_CHECK(std::isdigit(static_cast<unsigned char>(status_line[i])), "the status is three digits");
  }
  FUZZ_CHECK(reply.MalformedLines.empty(), "every header line has a name and a value");
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavro::fuzz::RequireEmptyNetworkNamespace();
  Open = StartServer(false);
  Guarded = StartServer(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  tavro::THTTPServer& server = (data[0] & 1) ? *Guarded : *Open;
  const std::string_view request(reinterpret_cast<const char*>(data) + 1, size - 1);
  {
    std::lock_guard<std::mutex> lock(Log.Lock);
    Log.Calls.clear();
    Log.Answer.clear();
    Log.Threw = false;
    Log.InProgress = 0;
  }

  const client::RawReply reply =
      client::SendRaw(server.ListeningPort(), request, kReplyLimit, client::kLoopback,
                      client::AfterRequest::kEndSendingLater);
  FUZZ_CHECK(!reply.TimedOut(), "the server closes every connection");

  // A command's "close" may follow its answer on the wire by a moment.
  std::vector<std::pair<std::string, std::string>> calls;
  std::string answer;
  bool threw = false;
  {
    std::unique_lock<std::mutex> lock(Log.Lock);
    FUZZ_CHECK(Log.Changed.wait_for(lock, kReplyLimit, [] { return Log.InProgress == 0 || Log.Threw; }),
               "every command ends with \"close\" or an error");
    calls = Log.Calls;
    answer = Log.Answer;
    threw = Log.Threw;
  }
  const auto commands = std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call.second != "close"; });
  FUZZ_CHECK(commands <= 1, "a connection carries one request, so at most one command");

  if (reply.Bytes.empty()) {
    FUZZ_CHECK(commands == 0 || threw || reply.Reset, "a command that was answered reaches the client");
    return 0;
  }
  const client::HttpReply response = ParseAnswer(reply.Bytes);
  const std::optional<std::string> connection = response.Header("connection");
  FUZZ_CHECK(connection.has_value() && *connection == "close", "every answer says \"Connection: close\"");
  const std::optional<std::string> length = response.Header("content-length");
  FUZZ_CHECK(length.has_value() && !length->empty() &&
                 std::all_of(length->begin(), length->end(), [](unsigned char c) { return std::isdigit(c); }),
             "every answer has a Content-Length");
  const bool head_request = request.substr(0, 5) == "HEAD ";
  const std::size_t declared = std::stoul(*length);
  FUZZ_CHECK(response.Body.size() == declared || (head_request && response.Body.empty()),
             "the Content-Length is the size of the body, and nothing follows it");
  if (response.Status == 500) {
    FUZZ_CHECK(response.Body.find_first_of("<>") == std::string::npos, "an error message carries no markup");
  }
  if (commands == 1) {
    if (threw) {
      FUZZ_CHECK(response.Status == 500, "a command that raised an error answers 500");
    } else {
      FUZZ_CHECK(response.Status == 200, "an answered command gets 200");
      FUZZ_CHECK(head_request ? declared == answer.size() : response.Body == answer,
                 "the body is the text handed back through SetResponse");
      FUZZ_CHECK(calls.back().second == "close", "\"close\" follows every answered command");
    }
  }
  return 0;
}
