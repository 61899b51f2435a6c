// The listener over real loopback connections: what a client sends and gets
// byte for byte, answers given during the handler's call or later from
// another thread, the limits and deadlines, heads that come in pieces, and
// how a connection ends.
#include "net/http_listener.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/bind_error.h"
#include "tests/net/recording_handler.h"
#include "tests/support/eventually.h"
#include "tests/support/http_client/client_connection.h"
#include "tests/support/http_client/fetch.h"
#include "tests/support/http_client/request_text.h"
#include "tests/support/text_pattern.h"


namespace tavro::net {
namespace {

using test::EventuallyHolds;
using test::Fetch;
using test::HttpReply;
using test::kTextType;
using test::ParseExpectingHead;
using test::RequestText;
using test::SendRaw;
using namespace std::chrono_literals;

// A listener on a port of the system's choosing whose handler records every
// request and then does what the test asks.
class HttpListenerTest : public testing::Test {
 protected:
  void StartListener(HttpLimits limits = {}) {
    Listener = std::make_unique<HttpListener>(std::uint16_t{0}, Recorder.Handler(), limits);
    Listener->Start();
  }
  std::vector<HttpRequest> SeenRequests() { return Recorder.SeenRequests(); }
  std::vector<std::string> SeenPaths() {
    std::vector<std::string> paths;
    for (const HttpRequest& request : SeenRequests()) paths.push_back(request.Path);
    return paths;
  }
  std::uint16_t Port() const { return Listener->BoundPort(); }

  // The handler keeps each exchange unanswered, for the test to answer.
  void KeepExchanges() {
    Recorder.React = [this](const std::shared_ptr<HttpExchange>& exchange) {
      std::lock_guard<std::mutex> lock(KeptLock);
      Kept.push_back(exchange);
    };
  }
  // Waits until the handler has kept `count` exchanges; gives the last one.
  std::shared_ptr<HttpExchange> AwaitKept(std::size_t count) {
    std::shared_ptr<HttpExchange> last;
    EventuallyHolds([&] {
      std::lock_guard<std::mutex> lock(KeptLock);
      if (Kept.size() >= count) last = Kept[count - 1];
      return last != nullptr;
    });
    return last;
  }

  // Lets every kept exchange go; each connection ends once its response is
  // written and its exchange let go.
  void LetKeptGo() {
    std::lock_guard<std::mutex> lock(KeptLock);
    Kept.clear();
  }

  void TearDown() override { LetKeptGo(); }  // before the listener goes

  test::RecordingHandler Recorder;
  std::mutex KeptLock;  // guards Kept
  std::vector<std::shared_ptr<HttpExchange>> Kept;
  std::unique_ptr<HttpListener> Listener;
};

TEST_F(HttpListenerTest, RequestsOneAfterAnotherAreEachAnswered) {
  StartListener();
  for (int i = 0; i < 10; ++i) {
    const std::string path = std::string("/").append(std::to_string(i));
    ASSERT_EQ(Fetch(Port(), "GET", path).Body, std::string("hello from ").append(path));
  }
}

TEST_F(HttpListenerTest, ResponseCarriesTheFixedHeadersAndClosesTheConnection) {
  StartListener();
  const HttpReply reply = Fetch(Port(), "GET", "/x");
  EXPECT_EQ(reply.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.Header("connection"), "close");
  EXPECT_EQ(reply.Header("content-type"), kTextType);
  EXPECT_EQ(reply.Header("content-length"), std::to_string(reply.Body.size()));
  EXPECT_EQ(reply.Body, "hello from /x");
  EXPECT_FALSE(reply.Header("server").has_value());
  const std::string date =
      R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)";
  EXPECT_TRUE(test::MatchesWhole(reply.Header("date").value_or(""), date)) << reply.Header("date").value_or("none");
}

TEST_F(HttpListenerTest, ClosesEvenWhenTheClientAsksToKeepTheConnection) {
  StartListener();
  for (const char* request :
       {"GET /a HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n", "GET /a HTTP/1.0\r\n\r\n"}) {
    const test::RawReply raw = SendRaw(Port(), request, 10s);
    EXPECT_TRUE(raw.Closed) << request;
    const HttpReply reply = ParseExpectingHead(raw.Bytes);
    EXPECT_EQ(reply.StatusLine, "HTTP/1.1 200 OK") << request;
    EXPECT_EQ(reply.Header("connection"), "close") << request;
  }
}

struct MethodCase {
  const char* Method;
  bool ReachesHandler;
};

void PrintTo(const MethodCase& c, std::ostream* out) { *out << c.Method; }

class HttpListenerMethodTest : public HttpListenerTest, public testing::WithParamInterface<MethodCase> {};

TEST_P(HttpListenerMethodTest, OnlyGetHeadAndPostReachTheHandler) {
  StartListener();
  const HttpReply reply = Fetch(Port(), GetParam().Method, "/scan");
  EXPECT_EQ(reply.Status, 200);
  if (GetParam().ReachesHandler) {
    ASSERT_EQ(SeenRequests().size(), 1u);
    EXPECT_EQ(SeenRequests()[0].Method, GetParam().Method);
  } else {
    EXPECT_TRUE(SeenRequests().empty());
    EXPECT_EQ(reply.Header("content-length"), "0");
    EXPECT_FALSE(reply.Header("content-type").has_value());
    EXPECT_EQ(reply.Body, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, HttpListenerMethodTest,
                         testing::Values(MethodCase{"GET", true}, MethodCase{"HEAD", true},
                                         MethodCase{"POST", true}, MethodCase{"PUT", false},
                                         MethodCase{"DELETE", false}, MethodCase{"OPTIONS", false},
                                         MethodCase{"PATCH", false}),
                         [](const auto& info) { return std::string(info.param.Method); });

TEST_F(HttpListenerTest, HeadGetsTheHeadersOfGetWithoutTheBody) {
  StartListener();
  const HttpReply get = Fetch(Port(), "GET", "/page");
  const HttpReply head = Fetch(Port(), "HEAD", "/page");
  EXPECT_EQ(head.Body, "");
  EXPECT_EQ(head.StatusLine, get.StatusLine);
  EXPECT_EQ(head.Header("content-length"), std::to_string(get.Body.size()));
  auto without_date = [](std::multimap<std::string, std::string> headers) {
    headers.erase("date");
    return headers;
  };
  EXPECT_EQ(without_date(head.Headers), without_date(get.Headers));
}

struct TargetCase {
  const char* Target;
  const char* Path;
};

void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.Target; }

class HttpListenerTargetTest : public HttpListenerTest, public testing::WithParamInterface<TargetCase> {};

TEST_P(HttpListenerTargetTest, PathIsTheTargetWithoutQueryAndNotDecoded) {
  StartListener();
  Fetch(Port(), "GET", GetParam().Target);
  ASSERT_EQ(SeenRequests().size(), 1u);
  EXPECT_EQ(SeenRequests()[0].Path, GetParam().Path);
}

INSTANTIATE_TEST_SUITE_P(Targets, HttpListenerTargetTest,
                         testing::Values(TargetCase{"/", "/"},
                                         TargetCase{"/on/AA:BB:CC:DD:EE:FF?x=1", "/on/AA:BB:CC:DD:EE:FF"},
                                         TargetCase{"/on/AA%3ABB%3ACC?a?b", "/on/AA%3ABB%3ACC"},
                                         TargetCase{"/a%20b/", "/a%20b/"}, TargetCase{"/?only=query", "/"}));

TEST_F(HttpListenerTest, BasicCredentialsReachTheHandler) {
  StartListener();
  Fetch(Port(), "GET", "/", "bASIC YTpiOmM=");
  Fetch(Port(), "GET", "/");
  const std::vector<HttpRequest> seen = SeenRequests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].Credentials.Presented);
  EXPECT_EQ(seen[0].Credentials.UserName, "a");
  EXPECT_EQ(seen[0].Credentials.Password, "b:c");
  EXPECT_FALSE(seen[1].Credentials.Presented);
  EXPECT_EQ(seen[1].Credentials.UserName, "");
  EXPECT_EQ(seen[1].Credentials.Password, "");
}

TEST_F(HttpListenerTest, AnotherAuthorizationSchemeIsClosedUnanswered) {
  StartListener();
  for (const char* method : {"GET", "PUT"}) {
    const test::RawReply raw = SendRaw(Port(), RequestText(method, "/", "Bearer abc"), 10s);
    EXPECT_TRUE(raw.Closed) << method;
    EXPECT_EQ(raw.Bytes, "") << method;
  }
  EXPECT_TRUE(SeenRequests().empty());
}

// What goes out when the handler lets its exchange go without a body: the
// status it set, with its challenge or its retry time, as a small page.
TEST_F(HttpListenerTest, StatusLeftByTheHandlerIsSentWithItsChallengeOrRetryTime) {
  Recorder.React = [](const std::shared_ptr<HttpExchange>& exchange) {
    if (exchange->Request.Path == "/busy") {
      exchange->SetStatus(503);
      exchange->SetRetryAfter(15s);
      return;
    }
    exchange->SetStatus(401);
    exchange->SetChallenge("Basic realm=\"TavroCtl\"");
  };
  StartListener();
  const HttpReply refused = Fetch(Port(), "GET", "/");
  EXPECT_EQ(refused.StatusLine, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(refused.Header("www-authenticate"), "Basic realm=\"TavroCtl\"");
  EXPECT_EQ(refused.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(refused.Body, "<HTML><BODY><B>401 Unauthorized</B></BODY></HTML>");
  const HttpReply busy = Fetch(Port(), "GET", "/busy");
  EXPECT_EQ(busy.StatusLine, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(busy.Header("retry-after"), "15");
  EXPECT_EQ(busy.Body, "<HTML><BODY><B>503 Service Unavailable</B></BODY></HTML>");
}

TEST_F(HttpListenerTest, HandlerErrorBecomes500WithTheEscapedMessage) {
  Recorder.React = [](const std::shared_ptr<HttpExchange>& exchange) {
    throw std::runtime_error("\"" + exchange->Request.Path + "\" failed & stopped");
  };
  StartListener();
  const HttpReply reply = Fetch(Port(), "GET", "/<script>x</script>");
  EXPECT_EQ(reply.StatusLine, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(reply.Header("content-type"), kTextType);
  EXPECT_EQ(reply.Body, "\"/&lt;script&gt;x&lt;/script&gt;\" failed &amp; stopped");
}

TEST_F(HttpListenerTest, HandlerErrorAfterItsResponseChangesNothing) {
  Recorder.React = [](const std::shared_ptr<HttpExchange>& exchange) {
    exchange->Send("answered", kTextType);
    throw std::runtime_error("too late");
  };
  StartListener();
  const test::RawReply raw = SendRaw(Port(), RequestText("GET", "/"), 10s);
  const HttpReply reply = ParseExpectingHead(raw.Bytes);
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Body, "answered");  // and nothing after it
}

// A request kept by the handler waits for its answer without holding up any
// other client, however many are kept, and gets it when another thread
// gives it.
TEST_F(HttpListenerTest, AnswersGivenLaterFromAnotherThreadAreWrittenAndHoldUpNobody) {
  KeepExchanges();
  StartListener();
  constexpr std::size_t kKept = 50;
  std::vector<std::future<HttpReply>> waiting;
  for (std::size_t i = 0; i < kKept; ++i) {
    waiting.push_back(std::async(std::launch::async, [this, i] { return Fetch(Port(), "GET", "/kept/" + std::to_string(i)); }));
  }
  ASSERT_TRUE(AwaitKept(kKept)) << "not every request reached the handler";
  Recorder.React = [](const std::shared_ptr<HttpExchange>& exchange) { exchange->Send("at once", kTextType); };
  EXPECT_EQ(Fetch(Port(), "GET", "/other").Body, "at once");
  std::thread answering([this] {
    std::lock_guard<std::mutex> lock(KeptLock);
    for (const auto& exchange : Kept) exchange->Send("later for " + exchange->Request.Path, kTextType);
    Kept.clear();
  });
  answering.join();
  for (std::size_t i = 0; i < kKept; ++i) EXPECT_EQ(waiting[i].get().Body, "later for /kept/" + std::to_string(i));
}

// A client that ends its sending side once its request is out (as netcat,
// socat and scripts do) still reads its answer, however long that takes.
TEST_F(HttpListenerTest, ClientThatEndsItsSendingSideStillGetsItsAnswer) {
  KeepExchanges();
  StartListener();
  test::ClientConnection client;
  client.Connect(Port());
  auto reply = std::async(std::launch::async, [&] {
    return client.Exchange(RequestText("GET", "/on/7A-76-19-0B-94-28"), 30s, test::AfterRequest::kEndSending);
  });
  std::shared_ptr<HttpExchange> exchange = AwaitKept(1);
  ASSERT_TRUE(exchange);
  exchange->Send("{\"result\": true}", kTextType);
  exchange.reset();
  LetKeptGo();
  const test::RawReply raw = reply.get();
  EXPECT_TRUE(raw.Closed);
  EXPECT_FALSE(raw.Reset);
  EXPECT_EQ(ParseExpectingHead(raw.Bytes).Body, "{\"result\": true}");
}

// The connection ends only once the handler has let its exchange go, after
// the response: a client that reads to the end of the connection knows that
// the work behind its request has ended.
TEST_F(HttpListenerTest, ConnectionEndsOnlyOnceTheHandlerHasLetItsExchangeGo) {
  KeepExchanges();
  StartListener();
  test::ClientConnection client;
  client.Connect(Port());
  client.Send(RequestText("GET", "/scan"));
  std::shared_ptr<HttpExchange> exchange = AwaitKept(1);
  ASSERT_TRUE(exchange);
  exchange->Send("answered", kTextType);
  // However long the client waits, the connection stays while the exchange
  // is held; a short wait is enough to see a listener that ends it early.
  const test::RawReply before = client.Exchange("", 200ms);
  EXPECT_FALSE(before.Closed) << "the connection ended while the handler still held its exchange";
  EXPECT_EQ(ParseExpectingHead(before.Bytes).Body, "answered");
  exchange.reset();
  LetKeptGo();
  const test::RawReply after = client.Exchange("", 30s);
  EXPECT_TRUE(after.Closed);
  EXPECT_EQ(after.Bytes, "");
}

// A client that has gone when its answer comes costs nothing more: the
// write fails quietly and the next client is served.
TEST_F(HttpListenerTest, AnswerForAClientThatHasGoneIsDroppedQuietly) {
  KeepExchanges();
  StartListener();
  for (const test::HangUp how : {test::HangUp::kClose, test::HangUp::kReset}) {
    test::ClientConnection client;
    client.Connect(Port());
    client.Send(RequestText("GET", "/scan"));
    const std::shared_ptr<HttpExchange> exchange = AwaitKept(how == test::HangUp::kClose ? 1 : 2);
    ASSERT_TRUE(exchange);
    client.Leave(how);
    exchange->Send(std::string(64 * 1024, 'x'), kTextType);
  }
  Recorder.React = [](const std::shared_ptr<HttpExchange>& exchange) { exchange->Send("next", kTextType); };
  EXPECT_EQ(Fetch(Port(), "GET", "/next").Body, "next");
}

struct LimitCase {
  std::string Name;
  std::string Request;
  std::string StatusLine;  // empty: closed without an answer
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.Name; }

class HttpListenerLimitTest : public HttpListenerTest, public testing::WithParamInterface<LimitCase> {};

constexpr std::size_t kTestHeadLimit = 1024;
constexpr std::size_t kTestBodyLimit = 100;
const std::string kAccepted = "HTTP/1.1 200 OK";
const std::string kHeadRefused = "HTTP/1.1 431 Request Header Fields Too Large";
const std::string kBodyRefused = "HTTP/1.1 413 Payload Too Large";
const std::string kUnreadable = "HTTP/1.1 400 Bad Request";

// A GET whose request line and headers, blank line included, are `size` bytes,
// made long by a header or by the target.
std::string HeadWithLongHeader(std::size_t size) {
  const std::string start = "GET / HTTP/1.1\r\nHost: h\r\nX-Fill: ";
  return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

std::string HeadWithLongTarget(std::size_t size) {
  const std::string rest = " HTTP/1.1\r\nHost: h\r\n\r\n";
  return "GET /" + std::string(size - 5 - rest.size(), 'a') + rest;
}

// A POST with a short head and a body of `size` bytes, declared or chunked.
std::string DeclaredBody(std::size_t size) {
  return "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
         std::string(size, 'b');
}

std::string ChunkedBody(std::size_t size) {
  char chunk_size[16];
  std::snprintf(chunk_size, sizeof chunk_size, "%zx", size);
  return "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(chunk_size) + "\r\n" +
         std::string(size, 'b') + "\r\n0\r\n\r\n";
}

TEST_P(HttpListenerLimitTest, RequestsWithinTheLimitsAreServedAndBeyondThemRefused) {
  HttpLimits limits;
  limits.MaxHeadBytes = kTestHeadLimit;
  limits.MaxBodyBytes = kTestBodyLimit;
  StartListener(limits);
  const test::RawReply raw = SendRaw(Port(), GetParam().Request, 10s);
  EXPECT_TRUE(raw.Closed);
  EXPECT_FALSE(raw.Reset) << "the client may lose its answer to a reset";
  EXPECT_EQ(SeenRequests().size(), GetParam().StatusLine == kAccepted ? 1u : 0u);
  if (GetParam().StatusLine.empty()) {
    EXPECT_EQ(raw.Bytes, "");
    return;
  }
  const HttpReply reply = ParseExpectingHead(raw.Bytes);
  EXPECT_EQ(reply.StatusLine, GetParam().StatusLine);
  EXPECT_EQ(reply.Header("connection"), "close");
  EXPECT_EQ(reply.Header("content-length"), std::to_string(reply.Body.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HttpListenerLimitTest,
    testing::Values(
        LimitCase{"HeaderAtTheHeadLimit", HeadWithLongHeader(kTestHeadLimit), kAccepted},
        LimitCase{"HeaderOneByteOverTheHeadLimit", HeadWithLongHeader(kTestHeadLimit + 1), kHeadRefused},
        LimitCase{"LongHeader", HeadWithLongHeader(2 * kTestHeadLimit), kHeadRefused},
        LimitCase{"TargetAtTheHeadLimit", HeadWithLongTarget(kTestHeadLimit), kAccepted},
        LimitCase{"TargetOneByteOverTheHeadLimit", HeadWithLongTarget(kTestHeadLimit + 1), kHeadRefused},
        LimitCase{"LongTarget", HeadWithLongTarget(2 * kTestHeadLimit), kHeadRefused},
        LimitCase{"DeclaredBodyAtTheBodyLimit", DeclaredBody(kTestBodyLimit), kAccepted},
        LimitCase{"DeclaredBodyOneByteOverTheBodyLimit", DeclaredBody(kTestBodyLimit + 1), kBodyRefused},
        LimitCase{"ChunkedBodyAtTheBodyLimit", ChunkedBody(kTestBodyLimit), kAccepted},
        LimitCase{"ChunkedBodyOneByteOverTheBodyLimit", ChunkedBody(kTestBodyLimit + 1), kBodyRefused},
        LimitCase{"ChunkedBody", ChunkedBody(128), kBodyRefused},
        LimitCase{"Garbage", "\x16\x03\x01 hello\r\n\r\n", kUnreadable},
        LimitCase{"NoVersion", "GET /\r\n\r\n", kUnreadable}),
    [](const auto& info) { return info.param.Name; });

TEST_F(HttpListenerTest, ClientThatSendsTooLittleIsClosedAtTheReadDeadlineUnanswered) {
  HttpLimits limits;
  limits.ReadDeadline = 300ms;
  StartListener(limits);
  for (const char* request : {"", "GET / HTTP/1.1\r\nHost:", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nbo"}) {
    // The client gives up after 10 s; the listener must have closed long before.
    const test::RawReply raw = SendRaw(Port(), request, 10s);
    EXPECT_TRUE(raw.Closed) << '"' << request << '"';
    EXPECT_EQ(raw.Bytes, "") << '"' << request << '"';
  }
  EXPECT_TRUE(SeenRequests().empty());
}

#ifdef __linux__
// How many bytes wait unread at the listener's end of the connection from the
// client on `client_port` to `server_port` of the loopback address, as the
// system's table of TCP sockets tells (the receive queue of that end);
// nothing while the table has no such end.
std::optional<long> UnreadAtServer(std::uint16_t server_port, std::uint16_t client_port) {
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const auto port_of = [](const std::string& address) {
      return std::stoul(address.substr(address.find(':') + 1), nullptr, 16);
    };
    if (local.empty() || remote.empty() || port_of(local) != server_port || port_of(remote) != client_port) continue;
    return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return std::nullopt;
}
#endif

struct SplitCase {
  std::string Name;
  std::vector<std::size_t> Cuts;  // where the head is cut into pieces
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.Name; }

class HttpListenerSplitHead : public HttpListenerTest, public testing::WithParamInterface<SplitCase> {};

const std::string kSplitHead = "GET /split HTTP/1.1\r\nHost: h\r\n\r\n";

// A head whose pieces the listener reads one by one, each before the next is
// sent, is answered once its last byte has come; before that nothing is. A
// listener that missed an end of head cut inside its blank line would keep
// the client waiting until the read deadline, and then close unanswered.
TEST_P(HttpListenerSplitHead, IsAnsweredAsSoonAsItsLastByteHasCome) {
#ifndef __linux__
  GTEST_SKIP() << "this system cannot tell when the listener has read a piece";
#else
  HttpLimits limits;
  limits.ReadDeadline = 600s;
  StartListener(limits);
  test::ClientConnection client;
  client.Connect(Port());
  std::size_t start = 0;
  for (const std::size_t cut : GetParam().Cuts) {
    client.Send(std::string_view(kSplitHead).substr(start, cut - start));
    ASSERT_TRUE(client.WaitUntilDelivered()) << "piece ending at " << cut;
    ASSERT_TRUE(EventuallyHolds([&] { return UnreadAtServer(Port(), client.LocalPort()) == 0; }))
        << "the listener did not read the piece ending at " << cut;
    EXPECT_TRUE(SeenRequests().empty()) << "served before the head was whole, at " << cut;
    start = cut;
  }
  const test::RawReply raw = client.Exchange(std::string_view(kSplitHead).substr(start), 60s);
  ASSERT_TRUE(raw.Closed) << "no answer after the last byte";
  EXPECT_EQ(ParseExpectingHead(raw.Bytes).Body, "hello from /split");
#endif
}

std::vector<std::size_t> EveryByte() {
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < kSplitHead.size(); ++i) cuts.push_back(i);
  return cuts;
}

INSTANTIATE_TEST_SUITE_P(Pieces, HttpListenerSplitHead,
                         testing::Values(SplitCase{"AfterTheFirstCr", {kSplitHead.size() - 3}},
                                         SplitCase{"BetweenTheTwoLineEnds", {kSplitHead.size() - 2}},
                                         SplitCase{"AfterTheSecondCr", {kSplitHead.size() - 1}},
                                         SplitCase{"ByteByByte", EveryByte()}),
                         [](const auto& info) { return info.param.Name; });

// Bytes the client sends after its request are still unread when the
// response has gone out; closing over them would reset the connection, and
// a client may then lose the response. The connection ends in order instead.
TEST_F(HttpListenerTest, ClientThatSendsMoreAfterItsRequestSeesTheResponseAndAnOrderlyEnd) {
  KeepExchanges();
  StartListener();
  test::ClientConnection client;
  client.Connect(Port());
  client.Send("GET /on HTTP/1.1\r\nHost: h\r\n\r\n");
  std::shared_ptr<HttpExchange> exchange = AwaitKept(1);
  ASSERT_TRUE(exchange);
  client.Send("more bytes after the request");
  const bool delivered = client.WaitUntilDelivered();
  exchange->Send("answer", kTextType);
  exchange.reset();
  LetKeptGo();
  const test::RawReply raw = client.Exchange("", 30s);
  if (!delivered) GTEST_SKIP() << "this system cannot tell when the bytes have arrived";
  ASSERT_TRUE(raw.Closed);
  EXPECT_EQ(ParseExpectingHead(raw.Bytes).Body, "answer");
  EXPECT_FALSE(raw.Reset);
}

// Connections whose requests have not come hold up no other client, however
// many there are, and go when the listener goes.
TEST_F(HttpListenerTest, WaitingConnectionsHoldUpNobodyAndCloseWithTheListener) {
  StartListener();
  std::vector<std::unique_ptr<test::ClientConnection>> waiting;
  for (int i = 0; i < 100; ++i) {
    waiting.push_back(std::make_unique<test::ClientConnection>());
    waiting.back()->Connect(Port());
    // Some of a head: a client that has sent nothing may still be held by
    // the system, which does not tell it when the listener goes.
    waiting.back()->Send(i % 2 == 0 ? "G" : "GET / HTTP/1.1\r\n");
  }
  EXPECT_EQ(Fetch(Port(), "GET", "/other").Body, "hello from /other");
  Listener.reset();
  for (const auto& connection : waiting) {
    const test::RawReply end = connection->Exchange("", 10s);
    EXPECT_TRUE(end.Closed);
    EXPECT_EQ(end.Bytes, "");
  }
  EXPECT_EQ(SeenPaths(), std::vector<std::string>{"/other"});
}

TEST_F(HttpListenerTest, PortInUseFailsWithTheBindMessage) {
  StartListener();
  HttpListener second(Port(), [](const std::shared_ptr<HttpExchange>&) {});
  try {
    second.Start();
    FAIL() << "the second listener bound the same port";
  } catch (const BindError& error) {
    EXPECT_TRUE(error.AddressInUse());
    EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
  }
  EXPECT_EQ(Fetch(Port(), "GET", "/still").Body, "hello from /still");
}

TEST_F(HttpListenerTest, AnswersOnIpv6TooWhereTheSystemHasIt) {
  if (!test::LoopbackIpv6Available()) GTEST_SKIP() << "no IPv6 loopback here";
  StartListener();
  const HttpReply reply = ParseExpectingHead(SendRaw(Port(), RequestText("GET", "/six"), 10s, "::1").Bytes);
  EXPECT_EQ(reply.Body, "hello from /six");
}

}  // namespace
}  // namespace tavro::net
