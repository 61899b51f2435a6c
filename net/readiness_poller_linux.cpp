// The reception's poller on Linux: epoll (level-triggered; one-shot for
// kOnce), and an eventfd for Wake.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "net/readiness_poller.h"

namespace tavro::net {
namespace {

[[noreturn]] void ThrowPollerError(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// How many reports one Wait takes from the system at most; more wait for the
// next one.
constexpr std::size_t kReportsPerWait = 256;

}  // namespace

struct ReadinessPoller::State {
  int Poller = -1;
  int WakeEvent = -1;  // readable from Wake until Wait has read it
  std::array<epoll_event, kReportsPerWait> Events{};  // filled by epoll_wait

  ~State() {
    if (WakeEvent >= 0) ::close(WakeEvent);
    if (Poller >= 0) ::close(Poller);
  }

  void Control(int operation, SocketHandle socket, void* key, ReadinessPoller::Reports reports) {
    epoll_event watch{};
    watch.events = EPOLLIN | EPOLLRDHUP | (reports == ReadinessPoller::Reports::kOnce ? EPOLLONESHOT : 0U);
    watch.data.ptr = key;
    if (::epoll_ctl(Poller, operation, NativeOf<int>(socket), &watch) != 0) ThrowPollerError("epoll_ctl");
  }
};

ReadinessPoller::ReadinessPoller() : Inner(std::make_unique<State>()) {
  Inner->Poller = ::epoll_create1(EPOLL_CLOEXEC);
  if (Inner->Poller < 0) ThrowPollerError("epoll_create1");
  Inner->WakeEvent = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (Inner->WakeEvent < 0) ThrowPollerError("eventfd");
  // The wake event is watched for good (not one-shot); its key is the state.
  epoll_event watch{};
  watch.events = EPOLLIN;
  watch.data.ptr = Inner.get();
  if (::epoll_ctl(Inner->Poller, EPOLL_CTL_ADD, Inner->WakeEvent, &watch) != 0) ThrowPollerError("epoll_ctl");
}

ReadinessPoller::~ReadinessPoller() = default;

void ReadinessPoller::Add(SocketHandle socket, void* key, Reports reports) {
  Inner->Control(EPOLL_CTL_ADD, socket, key, reports);
}

void ReadinessPoller::Rearm(SocketHandle socket, void* key) {
  Inner->Control(EPOLL_CTL_MOD, socket, key, Reports::kOnce);
}

void ReadinessPoller::Remove(SocketHandle socket) {
  // Only fails for a socket that is not watched, which then stays so.
  ::epoll_ctl(Inner->Poller, EPOLL_CTL_DEL, NativeOf<int>(socket), nullptr);
}

void ReadinessPoller::Wait(std::chrono::milliseconds timeout, std::vector<void*>& ready) {
  ready.clear();
  const int count = ::epoll_wait(Inner->Poller, Inner->Events.data(), static_cast<int>(Inner->Events.size()),
                                 static_cast<int>(timeout.count()));
  for (int i = 0; i < count; ++i) {
    void* const key = Inner->Events[static_cast<std::size_t>(i)].data.ptr;
    if (key != Inner.get()) {
      ready.push_back(key);
      continue;
    }
    std::uint64_t wakes = 0;
    [[maybe_unused]] const ssize_t read = ::read(Inner->WakeEvent, &wakes, sizeof wakes);
  }
}

void ReadinessPoller::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(Inner->WakeEvent, &one, sizeof one);
}

}  // namespace tavro::net
