// The session: one connection's request read, handled and answered, through a
// real loopback connection but without the listener. A small server of the
// test's own accepts each connection and serves it with ServeHttpSession on
// its one thread, one connection after another.
#include "net/http_session.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_calls.h"
#include "tests/net/recording_handler.h"
#include "tests/support/http_client/client_connection.h"
#include "tests/support/http_client/fetch.h"
#include "tests/support/http_client/request_text.h"
#include "tests/support/text_pattern.h"
#include "util/auto_reset_event.h"

#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace tavro::net {
namespace {

using test::Fetch;
using test::HttpReply;
using test::ParseExpectingHead;
using test::RequestText;
using test::SendRaw;
using namespace std::chrono_literals;

using test::kTextType;

// Accepts connections on a loopback port and serves each with a session, one
// at a time, until destroyed.
class SessionServer {
 public:
  // Port 0 lets the system pick a free port, which Port() reads back from the socket. The thread
  // starts in the body, after every member is initialised, because ServeEach uses them straight
  // away.
  SessionServer(HttpHandler handler, HttpLimits limits)
      : Listening(OpenListeningSocket(IpVersion::kV4, 0)), Handler(std::move(handler)), Limits(limits) {
    Thread = std::thread([this] { ServeEach(); });
  }
  // The order matters. The flag is set before the waking connection is made, so that the loop
  // finds it set when its wait of up to 60 s ends early. The listening socket is closed after the
  // join, because the thread uses it until then.
  ~SessionServer() {
    Stopping.store(true);
    test::ClientConnection waking;  // the accept loop sees the flag once this connects
    waking.Connect(Port());
    Thread.join();
    CloseSocket(Listening);
  }

  std::uint16_t Port() const { return LocalPort(Listening); }

 private:
  // Runs on Thread. One session is served to its end before the next connection is accepted, so a
  // test's successive requests are handled one by one.
  void ServeEach() {
    while (!Stopping.load()) {
      const Accepted accepted = AcceptConnection(Listening);
      if (accepted.Outcome == AcceptOutcome::kNoneWaiting) {
        // Accepting does not wait for a client, so the loop waits here. The result is not looked
        // at: whether a connection came or the time ran out, the loop checks Stopping and tries to
        // accept again.
        WaitUntilReady(Listening, Direction::kRead, 60s);
        continue;
      }
      if (accepted.Outcome != AcceptOutcome::kConnection) continue;
      ConnectionSocket socket(accepted.Connection);
      // The deadline is set before the session starts reading, so it also covers a client that
      // sends nothing at all.
      socket.ExpiresAfter(Limits.ReadDeadline);
      // The flag is checked again because this connection may be the destructor's waking one. That
      // one sends no request, and serving it would hold up the join until the read deadline.
      if (!Stopping.load()) ServeHttpSession(std::move(socket), "", Handler, Limits);
    }
  }

  const SocketHandle Listening;
  const HttpHandler Handler;
  const HttpLimits Limits;
  // Set by the test's thread and read by the serving thread, hence atomic.
  std::atomic<bool> Stopping{false};
  std::thread Thread;
};

// A session server whose handler records every request and then does what the
// test asks.
class HttpSessionTest : public testing::Test {
 protected:
  // The handler calls back into Recorder and from there the reaction. Tests that need another
  // reaction assign it before calling this, while there is no serving thread that could be reading
  // it.
  void StartServer(HttpLimits limits = {}) { Server = std::make_unique<SessionServer>(Recorder.Handler(), limits); }
  std::vector<HttpRequest> SeenRequests() { return Recorder.SeenRequests(); }
  std::uint16_t Port() const { return Server->Port(); }

  test::RecordingHandler Recorder;
  // A reference into Recorder, so Recorder must be declared before it.
  std::function<void(HttpExchange&)>& Reaction = Recorder.Reaction;
  // Declared after Recorder so that it is destroyed first: its destructor joins the serving
  // thread, after which no handler call can touch Recorder.
  std::unique_ptr<SessionServer> Server;
};

TEST_F(HttpSessionTest, ResponseCarriesTheFixedHeadersAndClosesTheConnection) {
  StartServer();
  const HttpReply reply = Fetch(Port(), "GET", "/x");
  EXPECT_EQ(reply.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.Header("connection"), "close");
  EXPECT_EQ(reply.Header("content-type"), kTextType);
  // The body "hello from /x" is 13 bytes long, so the header has to read "13".
  EXPECT_EQ(reply.Header("content-length"), std::to_string(reply.Body.size()));
  EXPECT_EQ(reply.Body, "hello from /x");
  EXPECT_FALSE(reply.Header("server").has_value());
  // Checks the form and not the moment: English day and month names, day and time parts padded to
  // two digits, a four-digit year and the zone GMT.
  const std::string date = R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)";
  EXPECT_TRUE(test::MatchesWhole(reply.Header("date").value_or(""), date)) << reply.Header("date").value_or("none");
}

TEST_F(HttpSessionTest, ClosesEvenWhenTheClientAsksToKeepTheConnection) {
  StartServer();
  // The first request asks for a kept connection outright. The second is HTTP/1.0 without a Host
  // header, and is still answered with an HTTP/1.1 status line.
  for (const char* request : {"GET /a HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n",
                              "GET /a HTTP/1.0\r\n\r\n"}) {
    const test::RawReply raw = SendRaw(Port(), request, 10s);
    // Closed tells the server's close apart from the client giving up after 10 s.
    EXPECT_TRUE(raw.Closed) << request;
    const HttpReply reply = ParseExpectingHead(raw.Bytes);
    EXPECT_EQ(reply.StatusLine, "HTTP/1.1 200 OK") << request;
    EXPECT_EQ(reply.Header("connection"), "close") << request;
  }
}

// The bytes that the reception read before the session began are the start
// of the request; the rest comes from the socket.
TEST(HttpSession, BytesReadAlreadyAreTheStartOfTheRequest) {
  const SocketHandle listening = OpenListeningSocket(IpVersion::kV4, 0);
  test::ClientConnection client;
  // Connecting succeeds before anyone accepts, since the system completes the handshake for a
  // listening socket. That lets one thread set up both ends in turn.
  client.Connect(LocalPort(listening));
  ASSERT_EQ(WaitUntilReady(listening, Direction::kRead, 30s).Outcome, ReadinessOutcome::kReady);
  const Accepted accepted = AcceptConnection(listening);
  CloseSocket(listening);
  ASSERT_EQ(accepted.Outcome, AcceptOutcome::kConnection);
  ConnectionSocket socket(accepted.Connection);
  socket.ExpiresAfter(30s);
  std::string seen;
  std::thread server([&] {
    // The split falls inside a header name: "Ho" was read already, and "st: h" follows from the
    // socket. The four bytes that Content-Length announces, "body", come from the socket too, so
    // the session has to join both sources without losing or repeating a byte.
    ServeHttpSession(std::move(socket), "POST /early HTTP/1.1\r\nContent-Length: 4\r\nHo",
                     [&](HttpExchange& exchange) {
                       seen = exchange.Request.Method + " " + exchange.Request.Path;
                       exchange.Send("served", kTextType);
                     },
                     HttpLimits{});
  });
  const test::RawReply raw = client.Exchange("st: h\r\n\r\nbody", 30s);
  // The server thread writes seen, so it is read only after the join.
  server.join();
  EXPECT_EQ(seen, "POST /early");
  EXPECT_EQ(ParseExpectingHead(raw.Bytes).Body, "served");
}

// ReachesHandler is false for methods the session answers by itself, with an empty 200.
struct MethodCase {
  const char* Method;
  bool ReachesHandler;
};

// GoogleTest finds this by argument lookup and prints the method in failure messages, where it
// would otherwise dump the struct's bytes. The other PrintTo functions here serve the same end.
void PrintTo(const MethodCase& c, std::ostream* out) { *out << c.Method; }

class HttpSessionMethodTest : public HttpSessionTest, public testing::WithParamInterface<MethodCase> {};

TEST_P(HttpSessionMethodTest, OnlyGetHeadAndPostReachTheHandler) {
  StartServer();
  const HttpReply reply = Fetch(Port(), GetParam().Method, "/scan");
  EXPECT_EQ(reply.Status, 200);
  if (GetParam().ReachesHandler) {
    ASSERT_EQ(SeenRequests().size(), 1u);
    EXPECT_EQ(SeenRequests()[0].Method, GetParam().Method);
  } else {
    // The status alone cannot tell the two cases apart, as both give 200. What marks the session's
    // own answer is that nothing was recorded, the length is 0 and no content type is sent.
    EXPECT_TRUE(SeenRequests().empty());
    EXPECT_EQ(reply.Header("content-length"), "0");
    EXPECT_FALSE(reply.Header("content-type").has_value());
    EXPECT_EQ(reply.Body, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, HttpSessionMethodTest,
                         testing::Values(MethodCase{"GET", true}, MethodCase{"HEAD", true},
                                         MethodCase{"POST", true}, MethodCase{"PUT", false},
                                         MethodCase{"DELETE", false}, MethodCase{"OPTIONS", false},
                                         MethodCase{"PATCH", false}),
                         [](const auto& info) { return std::string(info.param.Method); });

TEST_F(HttpSessionTest, HeadGetsTheHeadersOfGetWithoutTheBody) {
  StartServer();
  const HttpReply get = Fetch(Port(), "GET", "/page");
  const HttpReply head = Fetch(Port(), "HEAD", "/page");
  EXPECT_EQ(head.Body, "");
  EXPECT_EQ(head.StatusLine, get.StatusLine);
  // HEAD announces the length that GET's body had, 16 for "hello from /page", although it sends no
  // body.
  EXPECT_EQ(head.Header("content-length"), std::to_string(get.Body.size()));
  // The two replies may fall in different seconds, so the date is left out of the comparison. The
  // map is taken by value, which leaves the reply's own headers unchanged.
  auto without_date = [](std::multimap<std::string, std::string> headers) {
    headers.erase("date");
    return headers;
  };
  EXPECT_EQ(without_date(head.Headers), without_date(get.Headers));
}

// Target is sent in the request line as it stands; Path is what the handler should find in the
// request.
struct TargetCase {
  const char* Target;
  const char* Path;
};

void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.Target; }

class HttpSessionTargetTest : public HttpSessionTest, public testing::WithParamInterface<TargetCase> {};

// The path ends at the first question mark, so "/on/AA%3ABB%3ACC?a?b" gives "/on/AA%3ABB%3ACC".
// Percent escapes stay as sent, and decoding them is left to the handler.
TEST_P(HttpSessionTargetTest, PathIsTheTargetWithoutQueryAndNotDecoded) {
  StartServer();
  Fetch(Port(), "GET", GetParam().Target);
  ASSERT_EQ(SeenRequests().size(), 1u);
  EXPECT_EQ(SeenRequests()[0].Path, GetParam().Path);
}

INSTANTIATE_TEST_SUITE_P(Targets, HttpSessionTargetTest,
                         testing::Values(TargetCase{"/", "/"},
                                         TargetCase{"/on/AA:BB:CC:DD:EE:FF?x=1", "/on/AA:BB:CC:DD:EE:FF"},
                                         TargetCase{"/on/AA%3ABB%3ACC?a?b", "/on/AA%3ABB%3ACC"},
                                         TargetCase{"/a%20b/", "/a%20b/"}, TargetCase{"/?only=query", "/"}));

TEST_F(HttpSessionTest, BasicCredentialsReachTheHandler) {
  StartServer();
  // The scheme name is matched whatever its case. The user name ends at the first colon, so a
  // password may contain one, as the expected "b:c" does.
  Fetch(Port(), "GET", "/", "bASIC YTpiOmM=");
  Fetch(Port(), "GET", "/");
  const std::vector<HttpRequest> seen = SeenRequests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].Credentials.Presented);
  EXPECT_EQ(seen[0].Credentials.UserName, "a");
  EXPECT_EQ(seen[0].Credentials.Password, "b:c");
  // A request without the header still reaches the handler, with Presented false and both strings
  // empty.
  EXPECT_FALSE(seen[1].Credentials.Presented);
  EXPECT_EQ(seen[1].Credentials.UserName, "");
  EXPECT_EQ(seen[1].Credentials.Password, "");
}

TEST_F(HttpSessionTest, AnotherAuthorizationSchemeIsClosedUnanswered) {
  StartServer();
  // PUT is tried as well because it is normally answered without the handler: the authorization
  // scheme has to be checked before that answer is given.
  for (const char* method : {"GET", "PUT"}) {
    const test::RawReply raw = SendRaw(Port(), RequestText(method, "/", "Bearer abc"), 10s);
    EXPECT_TRUE(raw.Closed) << method;
    EXPECT_EQ(raw.Bytes, "") << method;
  }
  EXPECT_TRUE(SeenRequests().empty());
}

TEST_F(HttpSessionTest, StatusLeftByTheHandlerIsSentWithItsChallenge) {
  // The handler sets a status but sends nothing, so the session writes the response itself, with a
  // small page built from the status code and its reason phrase.
  Reaction = [](HttpExchange& exchange) {
    exchange.SetStatus(401);
    exchange.SetChallenge("Basic realm=\"TavroCtl\"");
  };
  StartServer();
  const HttpReply reply = Fetch(Port(), "GET", "/");
  EXPECT_EQ(reply.StatusLine, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(reply.Header("www-authenticate"), "Basic realm=\"TavroCtl\"");
  EXPECT_EQ(reply.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(reply.Body, "<HTML><BODY><B>401 Unauthorized</B></BODY></HTML>");
}

TEST_F(HttpSessionTest, HandlerErrorBecomes500WithTheEscapedMessage) {
  // The message repeats the request's path, which the client chooses. Sent unescaped, it would
  // become markup in the error page.
  Reaction = [](HttpExchange& exchange) { throw std::runtime_error("\"" + exchange.Request.Path + "\" failed & stopped"); };
  StartServer();
  const HttpReply reply = Fetch(Port(), "GET", "/<script>x</script>");
  EXPECT_EQ(reply.StatusLine, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(reply.Header("content-type"), kTextType);
  // The characters <, > and & are replaced by entities, while the double quotes stay as they are.
  EXPECT_EQ(reply.Body, "\"/&lt;script&gt;x&lt;/script&gt;\" failed &amp; stopped");
}

TEST_F(HttpSessionTest, HandlerErrorAfterItsResponseChangesNothing) {
  // Once a response has gone out, a 500 could only be appended to it. The exact comparison of the
  // body below would show any such extra bytes.
  Reaction = [](HttpExchange& exchange) {
    exchange.Send("answered", kTextType);
    throw std::runtime_error("too late");
  };
  StartServer();
  const test::RawReply raw = SendRaw(Port(), RequestText("GET", "/"), 10s);
  const HttpReply reply = ParseExpectingHead(raw.Bytes);
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Body, "answered");  // and nothing after it
}

// The events force one order across the two threads: the handler starts, the client resets the
// connection, and only then does the handler send. The events and outcome live on this function's
// stack and the reaction holds references to them, so the server has to be gone before the
// function returns.
TEST_F(HttpSessionTest, SendFailsOnceTheClientHasGone) {
  AutoResetEvent handler_started;
  AutoResetEvent client_gone;
  AutoResetEvent handled;
  std::string outcome;
  Reaction = [&](HttpExchange& exchange) {
    handler_started.Set();
    client_gone.WaitFor(10s);
    try {
      exchange.Send("x", kTextType);
      outcome = "sent";
    } catch (const HttpWriteError&) {
      outcome = "write error";
    }
    handled.Set();
  };
  StartServer();
  test::ClientConnection client;
  client.Connect(Port());
  client.Send(RequestText("GET", "/"));
  ASSERT_TRUE(handler_started.WaitFor(10s));
  // A reset is used because after an orderly close a first write can still succeed, and Send would
  // then have nothing to report.
  client.Leave(test::HangUp::kReset);
  client_gone.Set();
  ASSERT_TRUE(handled.WaitFor(10s));
  Server.reset();  // the session has ended: the events may go
  EXPECT_EQ(outcome, "write error");
}

// Name is used as the test's name suffix too, so it may hold only characters that GoogleTest
// allows there.
struct LimitCase {
  std::string Name;
  std::string Request;
  std::string StatusLine;  // empty: closed without an answer
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.Name; }

class HttpSessionLimitTest : public HttpSessionTest, public testing::WithParamInterface<LimitCase> {};

// Both limits are inclusive: a head of 1024 bytes is served and one of 1025 is refused. They are
// small so that the requests stay short.
constexpr std::size_t kTestHeadLimit = 1024;
constexpr std::size_t kTestBodyLimit = 100;
const std::string kAccepted = "HTTP/1.1 200 OK";
const std::string kHeadRefused = "HTTP/1.1 431 Request Header Fields Too Large";
const std::string kBodyRefused = "HTTP/1.1 413 Payload Too Large";
const std::string kUnreadable = "HTTP/1.1 400 Bad Request";

// A GET whose request line and headers, blank line included, are `size` bytes,
// made long by a header or by the target.
std::string HeadWithLongHeader(std::size_t size) {
  // The fixed start is 33 bytes and the two closing line ends are 4, so a size of 1024 leaves 987
  // fill bytes. A size below 37 would wrap the unsigned subtraction.
  const std::string start = "GET / HTTP/1.1\r\nHost: h\r\nX-Fill: ";
  return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

std::string HeadWithLongTarget(std::size_t size) {
  // "GET /" is 5 bytes and the rest 22, so a size of 1024 gives 997 fill bytes in the target. The
  // size must be at least 27.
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
  // Chunk sizes are written in hexadecimal: 100 becomes "64" and 101 becomes "65". The whole body
  // is one chunk, followed by the empty chunk that ends it.
  std::snprintf(chunk_size, sizeof chunk_size, "%zx", size);
  return "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(chunk_size) + "\r\n" +
         std::string(size, 'b') + "\r\n0\r\n\r\n";
}

TEST_P(HttpSessionLimitTest, RequestsWithinTheLimitsAreServedAndBeyondThemRefused) {
  HttpLimits limits;
  limits.MaxHeadBytes = kTestHeadLimit;
  limits.MaxBodyBytes = kTestBodyLimit;
  StartServer(limits);
  const test::RawReply raw = SendRaw(Port(), GetParam().Request, 10s);
  EXPECT_TRUE(raw.Closed);
  // The handler may run only for requests that are accepted; a refusal has to come before it.
  EXPECT_EQ(SeenRequests().size(), GetParam().StatusLine == kAccepted ? 1u : 0u);
  // An empty StatusLine expects a close without a single byte, so there is no head to parse.
  if (GetParam().StatusLine.empty()) {
    EXPECT_EQ(raw.Bytes, "");
    return;
  }
  const HttpReply reply = ParseExpectingHead(raw.Bytes);
  EXPECT_EQ(reply.StatusLine, GetParam().StatusLine);
  // Refusals are held to the same framing as normal answers: they announce the close and a correct
  // length.
  EXPECT_EQ(reply.Header("connection"), "close");
  EXPECT_EQ(reply.Header("content-length"), std::to_string(reply.Body.size()));
}

// The pairs at a limit and one byte over it pin the exact boundary. The body limit counts the
// payload and not the chunk framing: the chunked body of 100 bytes takes 111 on the wire and is
// still accepted.
INSTANTIATE_TEST_SUITE_P(
    Requests, HttpSessionLimitTest,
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
        LimitCase{"NoVersion", "GET /\r\n\r\n", kUnreadable},
        LimitCase{"OtherScheme", "GET / HTTP/1.1\r\nAuthorization: Bearer x\r\n\r\n", ""}),
    [](const auto& info) { return info.param.Name; });

TEST_F(HttpSessionTest, ClientThatSendsTooLittleIsClosedAtTheReadDeadlineUnanswered) {
  HttpLimits limits;
  limits.ReadDeadline = 200ms;
  StartServer(limits);
  // The requests stop at three stages: before any byte, inside a header, and after 2 of the 9
  // announced body bytes. The last has a complete head and still must not reach the handler.
  for (const char* request : {"", "GET / HTTP/1.1\r\nHost:", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nbo"}) {
    // The client gives up after 10 s; the session must have closed long before.
    const test::RawReply raw = SendRaw(Port(), request, 10s);
    EXPECT_TRUE(raw.Closed) << '"' << request << '"';
    EXPECT_EQ(raw.Bytes, "") << '"' << request << '"';
  }
  EXPECT_TRUE(SeenRequests().empty());
}

// A client's socket of Asio's, to see exactly how the server ends the
// connection, and the server's end of the connection, not yet served.
struct SessionPair {
  // Client is built on Context, so Context is declared first and destroyed last. It is never run,
  // as the socket is used with blocking calls only.
  boost::asio::io_context Context;
  boost::asio::ip::tcp::socket Client{Context};
  // Empty until a connection has been accepted, and it stays empty if that fails.
  std::optional<ConnectionSocket> Server;

  SessionPair() {
    namespace asio = boost::asio;
    const SocketHandle listening = OpenListeningSocket(IpVersion::kV4, 0);
    Client.connect({asio::ip::make_address("127.0.0.1"), LocalPort(listening)});
    if (WaitUntilReady(listening, Direction::kRead, 30s).Outcome == ReadinessOutcome::kReady) {
      const Accepted accepted = AcceptConnection(listening);
      if (accepted.Outcome == AcceptOutcome::kConnection) Server.emplace(accepted.Connection);
    }
    CloseSocket(listening);
    if (Server) Server->ExpiresAfter(30s);
    // GoogleTest's fatal assertions cannot be used in a constructor, so the failure is only
    // recorded here and each test asserts Server again before using it.
    EXPECT_TRUE(Server.has_value()) << "no connection";
  }

  void Send(const std::string& bytes) { boost::asio::write(Client, boost::asio::buffer(bytes)); }

  // Everything the server sends until it ends the connection, and how it
  // ended it: eof for an orderly end, connection_reset for a reset.
  std::pair<std::string, boost::system::error_code> ReadUntilEnded() {
    std::string bytes;
    std::array<char, 4096> chunk;
    for (;;) {
      boost::system::error_code error;
      const std::size_t count = Client.read_some(boost::asio::buffer(chunk), error);
      // On an error the count is 0 and nothing is appended. The end of the stream is reported as
      // an error as well, so the loop ends there too.
      bytes.append(chunk.data(), count);
      if (error) return {bytes, error};
    }
  }

  // Waits until the server's end has received everything the client sent
  // (the client's send queue is empty once its peer has acknowledged it).
  // False where the system cannot tell.
  bool WaitUntilDelivered() {
#ifdef __linux__
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      int unacknowledged = 0;
      if (ioctl(Client.native_handle(), SIOCOUTQ, &unacknowledged) != 0) return false;
      if (unacknowledged == 0) return true;
      // Running out of time gives the same answer as a system that cannot tell, and the callers
      // then skip their test.
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
#else
    return false;
#endif
  }
};

// Bytes the client sends after its request are still unread when the
// response has gone out; closing over them would reset the connection, and
// a client may then lose the response. The connection ends in order instead.
TEST(HttpSession, ClientThatSendsMoreAfterItsRequestSeesTheResponseAndAnOrderlyEnd) {
  SessionPair pair;
  ASSERT_TRUE(pair.Server.has_value());
  std::promise<void> handler_entered;
  std::promise<void> more_delivered;
  const HttpHandler handler = [&](HttpExchange& exchange) {
    // Waiting for this before sending more keeps the extra bytes from arriving together with the
    // request. A promise can be set only once, so the handler must run just once.
    handler_entered.set_value();
    // Holds the response back until the extra bytes lie unread at the server's end, which is the
    // situation under test.
    more_delivered.get_future().wait();
    exchange.Send("answer", kTextType);
  };
  std::thread server([&] { ServeHttpSession(std::move(*pair.Server), "", handler, HttpLimits{}); });
  pair.Send("GET /on HTTP/1.1\r\nHost: h\r\n\r\n");
  handler_entered.get_future().wait();
  pair.Send("more bytes after the request");
  const bool delivered = pair.WaitUntilDelivered();
  more_delivered.set_value();
  const auto [bytes, end] = pair.ReadUntilEnded();
  pair.Client.close();  // ends the server's short wait for the rest
  // The thread is joined before the skip and the checks, as a std::thread destroyed while still
  // joinable ends the whole program.
  server.join();
  if (!delivered) GTEST_SKIP() << "this system cannot tell when the bytes have arrived";
  EXPECT_EQ(ParseExpectingHead(bytes).Body, "answer");
  EXPECT_EQ(end, boost::asio::error::eof) << end.message();
}

enum class ClientAfterRequest { kWaits, kSendsMore, kCloses, kResets };

struct GoneCase {
  std::string Name;
  ClientAfterRequest After;
  bool Gone;
};

void PrintTo(const GoneCase& c, std::ostream* out) { *out << c.Name; }

class HttpSessionClientGone : public testing::TestWithParam<GoneCase> {};

// What the handler learns of its client while it works: a client that left
// (an orderly close or a reset) is gone; one that waits, even one that sent
// more, is not.
TEST_P(HttpSessionClientGone, HandlerSeesWhetherTheClientHasLeft) {
  SessionPair pair;
  ASSERT_TRUE(pair.Server.has_value());
  std::promise<void> handler_entered;
  std::promise<void> client_done;
  // Written by the server thread and read after the join.
  bool gone = false;
  const HttpHandler handler = [&](HttpExchange& exchange) {
    handler_entered.set_value();
    client_done.get_future().wait();
    // A departure takes a moment to arrive; only the one expected is waited for.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // A client that should still be there is checked once. One that should have left is polled
    // every millisecond, for up to 30 s.
    gone = exchange.ClientGone();
    while (GetParam().Gone && !gone && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
      gone = exchange.ClientGone();
    }
  };
  std::thread server([&] { ServeHttpSession(std::move(*pair.Server), "", handler, HttpLimits{}); });
  pair.Send("GET /scan HTTP/1.1\r\nHost: h\r\n\r\n");
  handler_entered.get_future().wait();
  bool delivered = true;
  switch (GetParam().After) {
    case ClientAfterRequest::kWaits:
      break;
    case ClientAfterRequest::kSendsMore:
      pair.Send("more");
      // Unread bytes must not be taken for a departure. That is only tested if they have arrived
      // before the handler looks.
      delivered = pair.WaitUntilDelivered();
      break;
    case ClientAfterRequest::kCloses:
      pair.Client.close();
      break;
    case ClientAfterRequest::kResets:
      // With a linger time of zero, close sends a reset instead of an orderly end.
      pair.Client.set_option(boost::asio::socket_base::linger(true, 0));
      pair.Client.close();
      break;
  }
  client_done.set_value();
  // A client that is still connected reads until the server ends the connection and then closes,
  // so the session is not left waiting for it.
  if (pair.Client.is_open()) {
    pair.ReadUntilEnded();
    pair.Client.close();
  }
  server.join();
  if (!delivered) GTEST_SKIP() << "this system cannot tell when the bytes have arrived";
  EXPECT_EQ(gone, GetParam().Gone);
}

INSTANTIATE_TEST_SUITE_P(Clients, HttpSessionClientGone,
                         testing::Values(GoneCase{"Waits", ClientAfterRequest::kWaits, false},
                                         GoneCase{"SendsMore", ClientAfterRequest::kSendsMore, false},
                                         GoneCase{"Closes", ClientAfterRequest::kCloses, true},
                                         GoneCase{"Resets", ClientAfterRequest::kResets, true}),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
}  // namespace tavro::net
