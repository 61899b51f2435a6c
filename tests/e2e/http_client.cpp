#include "tests/e2e/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace tavro::testing {
namespace {

// Connects to 127.0.0.1:port, writes `request`, reads until close or time-out.
std::string Exchange(int port, const std::string& request, std::chrono::milliseconds timeout) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("connect failed");
  }
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return received;
}

HttpReply Parse(std::string raw) {
  HttpReply reply;
  reply.Raw = std::move(raw);
  const std::size_t head_end = reply.Raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return reply;
  reply.Body = reply.Raw.substr(head_end + 4);
  std::size_t line_start = 0;
  bool first = true;
  while (line_start < head_end) {
    std::size_t line_end = reply.Raw.find("\r\n", line_start);
    if (line_end == std::string::npos || line_end > head_end) line_end = head_end;
    const std::string line = reply.Raw.substr(line_start, line_end - line_start);
    if (first) {
      reply.StatusLine = line;
      first = false;
    } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      reply.Headers.emplace(name, value);
    }
    line_start = line_end + 2;
  }
  return reply;
}

}  // namespace

std::string HttpReply::Header(const std::string& lower_case_name) const {
  const auto it = Headers.find(lower_case_name);
  return it == Headers.end() ? "" : it->second;
}

bool HttpReply::HasHeader(const std::string& lower_case_name) const { return Headers.count(lower_case_name) > 0; }

HttpReply SendRaw(const TestLab& lab, int port, const std::string& request, std::chrono::milliseconds timeout) {
  std::string raw;
  std::string error;
  // The connection must be made from inside the host namespace.
  std::thread client = lab.RunInHost([&] {
    try {
      raw = Exchange(port, request, timeout);
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  client.join();
  if (!error.empty()) throw std::runtime_error(error);
  return Parse(std::move(raw));
}

HttpReply Get(const TestLab& lab, int port, const std::string& target, const std::string& authorization,
              const std::string& method) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n";
  if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
  request += "\r\n";
  return SendRaw(lab, port, request);
}

std::string BasicAuthorization(const std::string& user_colon_password) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  std::size_t i = 0;
  const std::string& in = user_colon_password;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int shift : {18, 12, 6, 0}) encoded += kAlphabet[(v >> shift) & 63];
  }
  if (const std::size_t rest = in.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    encoded += kAlphabet[(v >> 18) & 63];
    encoded += kAlphabet[(v >> 12) & 63];
    encoded += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    encoded += '=';
  }
  return "Basic " + encoded;
}

}  // namespace tavro::testing
