/*
 * Opens a batch of non-blocking loopback TCP sockets at once, then writes to and reads from them
 * with poll. The constructor fills Sockets with -1 before connecting, so an entry is either an
 * open descriptor or -1 even when setup fails halfway. ReadUntilClosed keeps that rule: a
 * connection that ends is closed and its slot set to -1, which later loops and the destructor
 * skip. A slot's index also picks its entry in the replies, so slots are never removed.
 */
#include "tests/e2e/connection_swarm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/e2e/in_host.h"

namespace tavro::test {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Raises this process's soft limit of open files to at least `count`, and the
// hard limit too when it is lower.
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

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// kOpen means only that nothing more is waiting now; kClosed also covers receive errors other than
// a reset.
enum class Reading { kOpen, kClosed, kReset };

// Reads what is waiting on `fd` into `received`, and tells whether the server
// has ended the connection since.
Reading ReadAvailable(int fd, std::string& received) {
  char buffer[4096];
  for (;;) {
    // Draining goes on until recv has nothing left, so bytes sent just before the close are kept:
    // 5000 waiting bytes can arrive as 4096, then 904, then 0 for the close.
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return Reading::kClosed;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Reading::kOpen;
    if (errno == EINTR) continue;
    return errno == ECONNRESET ? Reading::kReset : Reading::kClosed;
  }
}

}  // namespace

ConnectionSwarm::ConnectionSwarm(const TestLab& lab, int port, int count) {
  // Room for the connections and for whatever else the test has open.
  RaiseOpenFileLimit(static_cast<std::size_t>(count) + 256);
  Sockets.assign(static_cast<std::size_t>(count), -1);
  try {
    Establish(lab, port);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the descriptors opened so far must be
    // closed here.
    for (const int fd : Sockets) {
      if (fd >= 0) close(fd);
    }
    throw;
  }
}

void ConnectionSwarm::Establish(const TestLab& lab, int port) {
  // Sockets belong to the namespace they are created in; afterwards any
  // thread may use them.
  RunInHostAndWait(lab, [&] {
    const sockaddr_in address = Loopback(port);
    for (int& fd : Sockets) {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) throw std::runtime_error("socket failed: " + std::string(std::strerror(errno)));
      // EINPROGRESS is the usual answer of a non-blocking connect; the handshakes then run side by
      // side and the poll loop below collects their outcome.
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
      if (entry.revents == 0) {
        still.push_back(pollfd{entry.fd, POLLOUT, 0});
        continue;
      }
      int error = 0;
      socklen_t size = sizeof error;
      // A failed connect also wakes poll, so SO_ERROR is what tells it from an established one.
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

std::vector<test::RawReply> ConnectionSwarm::ReadUntilClosed(std::chrono::milliseconds timeout,
                                                             const std::string& trickle,
                                                             std::chrono::milliseconds trickle_interval) {
  const auto start = Clock::now();
  std::vector<test::RawReply> replies(Sockets.size());
  std::size_t open = Sockets.size();
  std::size_t trickled = 0;
  auto next_trickle = start + trickle_interval;
  // Expects a slot that is still open, since it lowers the count that ends the main loop. After is
  // measured from the start of the read, not from the connect.
  auto end_connection = [&](std::size_t i, Reading how) {
    close(Sockets[i]);
    Sockets[i] = -1;
    replies[i].Closed = true;
    replies[i].Reset = how == Reading::kReset;
    replies[i].After = Since(start);
    --open;
  };
  while (open > 0 && Since(start) < timeout) {
    if (trickled < trickle.size() && Clock::now() >= next_trickle) {
      for (std::size_t i = 0; i < Sockets.size(); ++i) {
        if (Sockets[i] >= 0 && send(Sockets[i], &trickle[trickled], 1, MSG_NOSIGNAL) < 0 && errno != EAGAIN) {
          // errno is saved first because ReadAvailable can overwrite it; that read then collects
          // what the server sent before it ended the connection.
          const bool reset = errno == ECONNRESET;
          const Reading rest = ReadAvailable(Sockets[i], replies[i].Bytes);
          end_connection(i, reset || rest == Reading::kReset ? Reading::kReset : Reading::kClosed);
        }
      }
      ++trickled;
      // Stepping from the planned time keeps the pace: with a 1 s interval, a byte sent at 1.1 s
      // still leaves the next due at 2 s.
      next_trickle += trickle_interval;
    }
    std::vector<pollfd> waits;
    std::vector<std::size_t> indexes;
    for (std::size_t i = 0; i < Sockets.size(); ++i) {
      if (Sockets[i] < 0) continue;
      waits.push_back(pollfd{Sockets[i], POLLIN, 0});
      // Closed slots are left out of waits, so positions differ: with only slots 0 and 2 open,
      // waits[1] belongs to slot 2.
      indexes.push_back(i);
    }
    if (waits.empty()) break;
    // The short wait lets the loop look at the timeout and the next trickle byte about every 100
    // ms even when no data comes.
    if (poll(waits.data(), waits.size(), 100) < 0 && errno != EINTR) break;
    for (std::size_t k = 0; k < waits.size(); ++k) {
      if (waits[k].revents == 0) continue;
      const std::size_t i = indexes[k];
      if (const Reading state = ReadAvailable(Sockets[i], replies[i].Bytes); state != Reading::kOpen) {
        end_connection(i, state);
      }
    }
  }
  return replies;
}

}  // namespace tavro::test
