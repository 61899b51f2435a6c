// The listener's poller on Linux: one epoll set, in which every waiting
// thread waits (epoll wakes one of them per report), with one-shot watches,
// and an eventfd that Close makes readable for good.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "net/readiness_poller.h"

namespace tavro::net {
namespace {

[[noreturn]] void ThrowPollerError(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// The key of the close event; sockets' keys are the caller's.
constexpr std::uint64_t kClosedKey = ~std::uint64_t{0};

}  // namespace

struct ReadinessPoller::State {
  int Poller = -1;
  int ClosedEvent = -1;  // readable once Close has been called, and never read

  ~State() {
    if (ClosedEvent >= 0) ::close(ClosedEvent);
    if (Poller >= 0) ::close(Poller);
  }

  void Control(int operation, SocketHandle socket, std::uint64_t key) {
    epoll_event watch{};
    watch.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    watch.data.u64 = key;
    if (::epoll_ctl(Poller, operation, NativeOf<int>(socket), &watch) != 0) ThrowPollerError("epoll_ctl");
  }
};

ReadinessPoller::ReadinessPoller() : Inner(std::make_unique<State>()) {
  Inner->Poller = ::epoll_create1(EPOLL_CLOEXEC);
  if (Inner->Poller < 0) ThrowPollerError("epoll_create1");
  Inner->ClosedEvent = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (Inner->ClosedEvent < 0) ThrowPollerError("eventfd");
  // Watched for as long as it is readable: every wait after Close sees it.
  epoll_event watch{};
  watch.events = EPOLLIN;
  watch.data.u64 = kClosedKey;
  if (::epoll_ctl(Inner->Poller, EPOLL_CTL_ADD, Inner->ClosedEvent, &watch) != 0) ThrowPollerError("epoll_ctl");
}

ReadinessPoller::~ReadinessPoller() = default;

void ReadinessPoller::Add(SocketHandle socket, std::uint64_t key) { Inner->Control(EPOLL_CTL_ADD, socket, key); }

void ReadinessPoller::Rearm(SocketHandle socket, std::uint64_t key) { Inner->Control(EPOLL_CTL_MOD, socket, key); }

void ReadinessPoller::Remove(SocketHandle socket) {
  // Only fails for a socket that is not watched, which then stays so.
  ::epoll_ctl(Inner->Poller, EPOLL_CTL_DEL, NativeOf<int>(socket), nullptr);
}

std::optional<std::uint64_t> ReadinessPoller::WaitForOne(std::chrono::milliseconds timeout) {
  epoll_event report{};
  if (::epoll_wait(Inner->Poller, &report, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  const std::uint64_t key = report.data.u64;
  if (key == kClosedKey) return std::nullopt;
  return key;
}

void ReadinessPoller::Close() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(Inner->ClosedEvent, &one, sizeof one);
}

}  // namespace tavro::net
