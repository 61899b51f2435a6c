#include "fuzz/loopback_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace tavro::fuzz {
namespace {

// Closes the descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : Fd(fd) {}
  ~Descriptor() {
    if (Fd >= 0) ::close(Fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return Fd; }

 private:
  int Fd;
};

// Writes as much of `bytes` as the server accepts; a server that has closed
// or reset (EPIPE, ECONNRESET) simply ends the writing.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Connects, riding out a signal (libFuzzer's timer) that interrupts connect():
// the connection then goes on in the background and is waited for.
void Connect(int fd, const sockaddr_in& address) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return;
  int error = errno;
  if (error == EINTR) {
    pollfd waiting{fd, POLLOUT, 0};
    while (::poll(&waiting, 1, -1) < 0 && errno == EINTR) {
    }
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) return;
  }
  throw std::runtime_error(std::string("connect() to 127.0.0.1 failed: ") + std::strerror(error));
}

}  // namespace

LoopbackReply ExchangeOnce(std::uint16_t port, std::string_view request, std::chrono::milliseconds limit) {
  const Descriptor socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket_fd.Get() < 0) throw std::runtime_error("socket() failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Connect(socket_fd.Get(), address);
  WriteAll(socket_fd.Get(), request);
  ::shutdown(socket_fd.Get(), SHUT_WR);

  LoopbackReply reply;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      reply.TimedOut = true;
      return reply;
    }
    pollfd waiting{socket_fd.Get(), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the deadline check above ends the wait
    const ssize_t count = ::recv(socket_fd.Get(), buffer, sizeof buffer, 0);
    if (count > 0) {
      reply.Bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      return reply;
    } else if (errno != EINTR) {
      reply.Reset = true;
      return reply;
    }
  }
}

}  // namespace tavro::fuzz
