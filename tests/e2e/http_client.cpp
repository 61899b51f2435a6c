/*
 * Talks HTTP to a server on the lab host's loopback address and takes the raw replies apart. A
 * socket stays in the network namespace it was created in, so connections are opened on a thread
 * from RunInHost. SendRaw, and Get through it, does the whole exchange on that thread, while
 * SendRawAndWatch, SendAndHangUp and ConnectionSwarm only connect there and drive the sockets from
 * the calling thread. Received bytes all end in Parse, whether or not the server closed the
 * connection. Errors on the helper threads are carried back as text and thrown again after the
 * join.
 */
#include "tests/e2e/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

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
    // send may take only part of the request, so the loop goes on from what was accepted.
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test program. After an error the reply is still read, since the server may
    // have answered before closing.
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string received;
  // One deadline covers the whole reply: each poll gets only the time left, so a server that sends
  // slowly cannot stretch the wait.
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

// Splits at the first blank line. Without one, only Raw is filled, so an empty or cut-off reply
// gives an empty StatusLine, no Headers and no Body. The body is whatever follows, not checked
// against Content-Length.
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
    // The last header line ends exactly at head_end, where the blank line's "\r\n\r\n" begins;
    // line_start then becomes head_end + 2 and the loop stops.
    if (line_end == std::string::npos || line_end > head_end) line_end = head_end;
    const std::string line = reply.Raw.substr(line_start, line_end - line_start);
    if (first) {
      reply.StatusLine = line;
      first = false;
    } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // The unsigned char parameter matters: std::tolower is undefined for negative values, which
      // bytes above 127 would be where char is signed.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      // For a value that is empty or all spaces, find_first_not_of gives npos and the erase clears
      // the whole string.
      value.erase(0, value.find_first_not_of(' '));
      reply.Headers.emplace(name, value);
    }
    line_start = line_end + 2;
  }
  return reply;
}

}  // namespace

// The map's keys are in lower case, so a name with capitals is never found. For a header sent more
// than once, this gives just one of its values.
std::string HttpReply::Header(const std::string& lower_case_name) const {
  const auto it = Headers.find(lower_case_name);
  return it == Headers.end() ? "" : it->second;
}

// Tells a header with an empty value from an absent one; Header gives "" for both.
bool HttpReply::HasHeader(const std::string& lower_case_name) const { return Headers.count(lower_case_name) > 0; }

HttpReply SendRaw(const TestLab& lab, int port, const std::string& request, std::chrono::milliseconds timeout) {
  std::string raw;
  std::string error;
  // The connection must be made from inside the host namespace.
  std::thread client = lab.RunInHost([&] {
    // An exception leaving a thread's function would end the whole program, so its text is kept
    // and thrown again on the calling thread.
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

// The request does not ask for the connection to be closed, so the call returns when the server
// closes it or after SendRaw's default time-out. The target is sent as given, without escaping.
HttpReply Get(const TestLab& lab, int port, const std::string& target, const std::string& authorization,
              const std::string& method) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n";
  if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
  request += "\r\n";
  return SendRaw(lab, port, request);
}

// Takes three bytes at a time as 24 bits and writes them as four 6-bit letters. For "a:b" the
// bytes 61 3A 62 (hex) give 24, 19, 41, 34, so the result is "Basic YTpi".
std::string BasicAuthorization(const std::string& user_colon_password) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  std::size_t i = 0;
  const std::string& in = user_colon_password;
  // Written as i + 2 < size because size() - 2 would wrap round to a huge number for inputs
  // shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int shift : {18, 12, 6, 0}) encoded += kAlphabet[(v >> shift) & 63];
  }
  // One or two bytes left over fill the top of the 24 bits, and '=' pads the group to four
  // letters: ":" alone gives 14 and 32, so "Og==".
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

namespace tavro::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A blocking connection to 127.0.0.1:port, made on the calling thread (which
// must be in the lab's host namespace).
int ConnectBlocking(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const sockaddr_in address = Loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("connect failed");
  }
  return fd;
}

void SendEverything(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server has gone; what it sent can still be read
    sent += static_cast<std::size_t>(n);
  }
}

// Runs `body` on a thread inside the host namespace and rethrows its error here.
void InHost(const TestLab& lab, const std::function<void()>& body) {
  std::string error;
  std::thread worker = lab.RunInHost([&] {
    try {
      body();
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  worker.join();
  if (!error.empty()) throw std::runtime_error(error);
}

// Reads what is waiting on `fd`; false once the server has closed or reset it.
bool ReadAvailable(int fd, std::string& received) {
  // MSG_DONTWAIT keeps recv from waiting even on the blocking sockets of ConnectBlocking. Bytes
  // read before a close is noticed stay in `received`.
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;  // 0: orderly close; other errors: reset
  }
}

}  // namespace

HttpReply ParseReply(std::string raw) { return Parse(std::move(raw)); }

ConnectionEnd SendRawAndWatch(const TestLab& lab, int port, const std::string& request,
                              std::chrono::milliseconds timeout) {
  int fd = -1;
  InHost(lab, [&] { fd = ConnectBlocking(port); });
  const auto start = Clock::now();
  SendEverything(fd, request);
  ConnectionEnd end;
  std::string received;
  for (;;) {
    const auto left = timeout - Since(start);
    if (left.count() <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    // A poll that timed out or was interrupted gets here too: nothing is waiting, ReadAvailable
    // returns true, and the check of the time left decides whether to go on.
    if (!ReadAvailable(fd, received)) {
      end.Closed = true;
      end.After = Since(start);
      break;
    }
  }
  close(fd);
  end.Reply = Parse(std::move(received));
  return end;
}

void SendAndHangUp(const TestLab& lab, int port, const std::string& bytes, std::chrono::milliseconds pause,
                   HangUp how) {
  int fd = -1;
  InHost(lab, [&] { fd = ConnectBlocking(port); });
  SendEverything(fd, bytes);
  std::this_thread::sleep_for(pause);
  if (how == HangUp::kReset) {
    // Linger switched on with zero seconds makes the close below drop unsent data and send RST, so
    // it must be set first.
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  close(fd);
}

// Never lowers a limit. With a soft limit of 1024, a hard one of 4096 and a count of 1256, only
// the soft limit changes; a count of 5256 raises both.
void RaiseOpenFileLimit(std::size_t count) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("getrlimit failed");
  if (limit.rlim_cur >= count) return;
  limit.rlim_cur = count;
  if (limit.rlim_max < count) limit.rlim_max = count;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    throw std::runtime_error("cannot raise the limit of open files to " + std::to_string(count));
  }
}

ConnectionSwarm::ConnectionSwarm(const TestLab& lab, int port, int count) {
  // Room for the connections and for whatever else the test has open.
  RaiseOpenFileLimit(static_cast<std::size_t>(count) + 256);
  // -1 marks a socket not opened yet, so the clean-up below can tell which ones to close.
  Sockets.assign(static_cast<std::size_t>(count), -1);
  // The destructor does not run for an object whose constructor throws, so the sockets opened so
  // far are closed here.
  try {
    Establish(lab, port);
  } catch (...) {
    for (const int fd : Sockets) {
      if (fd >= 0) close(fd);
    }
    throw;
  }
}

void ConnectionSwarm::Establish(const TestLab& lab, int port) {
  // Sockets belong to the namespace they are created in; afterwards any
  // thread may use them.
  InHost(lab, [&] {
    const sockaddr_in address = Loopback(port);
    // The reference stores each descriptor in Sockets at once, so the constructor can close it if
    // a later one fails.
    for (int& fd : Sockets) {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) throw std::runtime_error("socket failed: " + std::string(std::strerror(errno)));
      if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        throw std::runtime_error("connect failed: " + std::string(std::strerror(errno)));
      }
    }
  });
  // Wait until every connection is established (writable), or has failed.
  std::vector<pollfd> pending;
  for (const int fd : Sockets) pending.push_back(pollfd{fd, POLLOUT, 0});
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!pending.empty()) {
    if (Clock::now() > deadline) throw std::runtime_error("connections not established in time");
    if (poll(pending.data(), pending.size(), 1000) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    std::vector<pollfd> still;
    for (const pollfd& entry : pending) {
      // Entries start with revents at 0, so after a time-out or an interrupted poll they all stay
      // pending.
      if (entry.revents == 0) {
        still.push_back(pollfd{entry.fd, POLLOUT, 0});
        continue;
      }
      int error = 0;
      socklen_t size = sizeof error;
      // An event alone does not mean success, since a refused connection raises one too; SO_ERROR
      // is 0 only if the connect worked.
      getsockopt(entry.fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) throw std::runtime_error("connect failed: " + std::string(std::strerror(error)));
    }
    pending = std::move(still);
  }
}

ConnectionSwarm::~ConnectionSwarm() {
  for (const int fd : Sockets) {
    if (fd >= 0) close(fd);
  }
}

void ConnectionSwarm::SendAll(const std::string& bytes) {
  for (const int fd : Sockets) {
    // Requests are small: they fit into the socket's buffer at once.
    if (fd >= 0) send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
}

// ends[i] and received[i] belong to Sockets[i] throughout. Connections still open at the time-out
// keep Closed false, get what arrived so far as their Reply, and are left to the destructor.
std::vector<ConnectionEnd> ConnectionSwarm::ReadUntilClosed(std::chrono::milliseconds timeout,
                                                            const std::string& trickle,
                                                            std::chrono::milliseconds trickle_interval) {
  const auto start = Clock::now();
  std::vector<ConnectionEnd> ends(Sockets.size());
  std::vector<std::string> received(Sockets.size());
  std::size_t open = Sockets.size();
  std::size_t trickled = 0;
  auto next_trickle = start + trickle_interval;
  auto close_connection = [&](std::size_t i) {
    close(Sockets[i]);
    // With -1 here, later rounds and the destructor skip this connection; the system may already
    // have given the old number to another file.
    Sockets[i] = -1;
    ends[i].Closed = true;
    ends[i].After = Since(start);
    --open;
  };
  while (open > 0 && Since(start) < timeout) {
    if (trickled < trickle.size() && Clock::now() >= next_trickle) {
      for (std::size_t i = 0; i < Sockets.size(); ++i) {
        // EAGAIN means only that the send buffer is full, so the connection counts as open. After
        // other errors, what the server had sent is read first, so that its reply is not lost.
        if (Sockets[i] >= 0 && send(Sockets[i], &trickle[trickled], 1, MSG_NOSIGNAL) < 0 && errno != EAGAIN) {
          ReadAvailable(Sockets[i], received[i]);
          close_connection(i);
        }
      }
      ++trickled;
      // Counts from the planned time, not from now, so delays do not add up: with one second,
      // bytes are due at 1 s, 2 s, 3 s.
      next_trickle += trickle_interval;
    }
    std::vector<pollfd> waits;
    // `waits` leaves out closed connections, so positions shift: with sockets 0 to 2 and 1 closed,
    // waits[1] is socket 2 and indexes[1] is 2.
    std::vector<std::size_t> indexes;
    for (std::size_t i = 0; i < Sockets.size(); ++i) {
      if (Sockets[i] < 0) continue;
      waits.push_back(pollfd{Sockets[i], POLLIN, 0});
      indexes.push_back(i);
    }
    if (waits.empty()) break;
    // The wait is at most 100 ms, so that the trickle and the time-out are looked at even when no
    // server data comes.
    if (poll(waits.data(), waits.size(), 100) < 0 && errno != EINTR) break;
    for (std::size_t k = 0; k < waits.size(); ++k) {
      if (waits[k].revents == 0) continue;
      const std::size_t i = indexes[k];
      if (!ReadAvailable(Sockets[i], received[i])) close_connection(i);
    }
  }
  for (std::size_t i = 0; i < ends.size(); ++i) ends[i].Reply = Parse(std::move(received[i]));
  return ends;
}

}  // namespace tavro::testing
