/*
 * Sends request bytes over a blocking connect and write, then collects the reply asynchronously so
 * that a time limit can end the wait. Fetch ties the pieces together: it builds the request text,
 * sends it, expects the server to close, and splits the bytes into status, headers and body.
 * AbortingClient instead keeps its connection open after sending, until Abort resets it. No state
 * is shared between calls, as each one has its own io_context.
 */
#include "tests/net/http_test_client.h"

#include <gtest/gtest.h>

#include <array>
#include <boost/asio.hpp>
#include <cctype>
#include <functional>

namespace tavro::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

}  // namespace

RawReply SendRaw(std::uint16_t port, std::string_view request, std::chrono::milliseconds limit,
                 const std::string& host) {
  asio::io_context context;
  tcp::socket socket(context);
  RawReply reply;
  socket.connect(tcp::endpoint(asio::ip::make_address(host), port));
  asio::write(socket, asio::buffer(request.data(), request.size()));

  std::array<char, 4096> chunk;
  // Each completed read starts the next one, until an error ends the chain. The end of the stream
  // counts as an error here, so it sets Closed as well.
  std::function<void()> read_more = [&] {
    socket.async_read_some(asio::buffer(chunk), [&](error_code error, std::size_t count) {
      reply.Bytes.append(chunk.data(), count);
      if (!error) return read_more();
      reply.Closed = true;
      reply.Reset = error == asio::error::connection_reset;
    });
  };
  read_more();
  // Returns when the chain has ended or the limit has passed. In the second case Closed stays
  // false and Bytes holds what came so far.
  context.run_for(limit);
  return reply;
}

struct AbortingClient::Connection {
  asio::io_context Context;
  tcp::socket Socket{Context};
};

AbortingClient::AbortingClient(std::uint16_t port, std::string_view request) : Open(std::make_unique<Connection>()) {
  Open->Socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(Open->Socket, asio::buffer(request.data(), request.size()));
}

// Defined here because unique_ptr needs the complete Connection type to destroy it.
AbortingClient::~AbortingClient() = default;

void AbortingClient::Abort() {
  Open->Socket.set_option(asio::socket_base::linger(true, 0));  // close sends a reset
  Open->Socket.close();
}

std::optional<std::string> Reply::Header(const std::string& lower_case_name) const {
  const auto found = Headers.find(lower_case_name);
  if (found == Headers.end()) return std::nullopt;
  return found->second;
}

Reply ParseReply(const std::string& raw) {
  Reply reply;
  reply.Raw = raw;
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    ADD_FAILURE() << "no complete response head in: " << raw;
    return reply;
  }
  // Keeps the line end of the last header, so the loop below finds every line terminated.
  reply.Head = raw.substr(0, head_end + 2);
  reply.Body = raw.substr(head_end + 4);
  std::size_t line_start = 0;
  for (;;) {
    const std::size_t line_end = reply.Head.find("\r\n", line_start);
    if (line_end == std::string::npos) break;
    const std::string line = reply.Head.substr(line_start, line_end - line_start);
    line_start = line_end + 2;
    if (reply.StatusLine.empty()) {
      reply.StatusLine = line;
      // In "HTTP/1.1 200 OK" the code is the three characters from offset 9. A shorter line leaves
      // Status at 0.
      if (line.size() >= 12) reply.Status = std::stoi(line.substr(9, 3));
      continue;
    }
    const std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // A repeated header keeps its last value.
    reply.Headers[name] = value;
  }
  return reply;
}

std::string RequestText(std::string_view method, std::string_view target, std::string_view authorization) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n";
  if (!authorization.empty()) text += "Authorization: " + std::string(authorization) + "\r\n";
  return text + "\r\n";
}

Reply Fetch(std::uint16_t port, std::string_view method, std::string_view target, std::string_view authorization) {
  const RawReply raw = SendRaw(port, RequestText(method, target, authorization));
  EXPECT_TRUE(raw.Closed) << "the server kept the connection open";
  return ParseReply(raw.Bytes);
}

std::uint16_t FreePort() {
  asio::io_context context;
  tcp::acceptor probe(context, tcp::endpoint(tcp::v4(), 0));
  // The probe closes on return, so another process may take the port before the caller does.
  return probe.local_endpoint().port();
}

std::string BasicAuthorization(std::string_view user_and_password) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  std::size_t i = 0;
  for (; i + 2 < user_and_password.size(); i += 3) {
    const unsigned group = (static_cast<unsigned char>(user_and_password[i]) << 16) |
                           (static_cast<unsigned char>(user_and_password[i + 1]) << 8) |
                           static_cast<unsigned char>(user_and_password[i + 2]);
    // Three bytes make 24 bits, read as four 6-bit indexes from the top: "a:b" gives 24, 19, 41
    // and 34, hence "YTpi".
    for (int shift = 18; shift >= 0; shift -= 6) encoded += kAlphabet[(group >> shift) & 0x3F];
  }
  const std::size_t rest = user_and_password.size() - i;
  if (rest > 0) {
    // One leftover byte gives two digits and "==", two give three digits and "=".
    unsigned group = static_cast<unsigned char>(user_and_password[i]) << 16;
    if (rest == 2) group |= static_cast<unsigned char>(user_and_password[i + 1]) << 8;
    encoded += kAlphabet[(group >> 18) & 0x3F];
    encoded += kAlphabet[(group >> 12) & 0x3F];
    encoded += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    encoded += '=';
  }
  return "Basic " + encoded;
}

}  // namespace tavro::test
