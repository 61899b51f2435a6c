#include "fuzz/loopback_client.h"

#include <arpa/inet.h>
#include <cerrno>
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

}  // namespace

LoopbackReply ExchangeOnce(std::uint16_t port, std::string_view request, std::chrono::milliseconds limit) {
  const Descriptor socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket_fd.Get() < 0) throw std::runtime_error("socket() failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket_fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect() to 127.0.0.1 failed");
  }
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
