// The listener's poller on Windows: WSAPoll over the sockets armed for a
// report. WSAPoll gives every caller the same reports, so the waiting threads
// take turns: one polls, the others wait for their turn. A UDP socket of the
// poller's own on the loopback address ends a poll when the set changes or
// the poller closes: the others send it a datagram.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "net/readiness_poller.h"

namespace tavro::net {
namespace {

[[noreturn]] void ThrowPollerError(const char* what) {
  throw std::system_error(WSAGetLastError(), std::system_category(), what);
}

}  // namespace

struct ReadinessPoller::State {
  struct Watch {
    std::uint64_t Key = 0;
    bool Armed = false;  // cleared by its report, set again by Rearm
  };

  std::timed_mutex PollLock;  // held by the thread whose turn it is to poll
  std::mutex WatchLock;       // guards Watched
  std::unordered_map<SOCKET, Watch> Watched;
  std::atomic<bool> Closed{false};
  SOCKET WakeSocket = INVALID_SOCKET;  // set by the constructor, then read-only
  sockaddr_in WakeAddress{};           // where WakeSocket is bound; read-only

  ~State() {
    if (WakeSocket != INVALID_SOCKET) closesocket(WakeSocket);
  }

  void OpenWakeSocket() {
    WakeSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (WakeSocket == INVALID_SOCKET) ThrowPollerError("socket");
    WakeAddress.sin_family = AF_INET;
    WakeAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof WakeAddress;
    u_long on = 1;
    if (bind(WakeSocket, reinterpret_cast<const sockaddr*>(&WakeAddress), sizeof WakeAddress) != 0 ||
        getsockname(WakeSocket, reinterpret_cast<sockaddr*>(&WakeAddress), &size) != 0 ||
        ioctlsocket(WakeSocket, FIONBIO, &on) != 0) {
      ThrowPollerError("wake socket");
    }
  }

  void Wake() {
    const char one = 1;
    sendto(WakeSocket, &one, 1, 0, reinterpret_cast<const sockaddr*>(&WakeAddress), sizeof WakeAddress);
  }

  void DrainWakes() {
    char datagram[16];
    while (recv(WakeSocket, datagram, sizeof datagram, 0) >= 0) {
    }
  }

  // The wake socket, then every armed socket.
  std::vector<WSAPOLLFD> Armed() {
    std::vector<WSAPOLLFD> polled{{WakeSocket, POLLRDNORM, 0}};
    std::lock_guard<std::mutex> lock(WatchLock);
    for (const auto& [socket, watch] : Watched) {
      if (watch.Armed) polled.push_back({socket, POLLRDNORM, 0});
    }
    return polled;
  }

  // Takes the report of the first socket of `polled` that is ready and still
  // armed, and disarms it.
  std::optional<std::uint64_t> TakeReport(const std::vector<WSAPOLLFD>& polled) {
    std::lock_guard<std::mutex> lock(WatchLock);
    for (std::size_t i = 1; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      const auto watch = Watched.find(polled[i].fd);
      if (watch == Watched.end() || !watch->second.Armed) continue;
      watch->second.Armed = false;
      return watch->second.Key;
    }
    return std::nullopt;
  }
};

ReadinessPoller::ReadinessPoller() : Inner(std::make_unique<State>()) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);  // counted: the program's own start stays in force
  Inner->OpenWakeSocket();
}

ReadinessPoller::~ReadinessPoller() = default;

void ReadinessPoller::Add(SocketHandle socket, std::uint64_t key) { Rearm(socket, key); }

void ReadinessPoller::Rearm(SocketHandle socket, std::uint64_t key) {
  {
    std::lock_guard<std::mutex> lock(Inner->WatchLock);
    Inner->Watched[NativeOf<SOCKET>(socket)] = {key, true};
  }
  Inner->Wake();  // the thread polling now polls it too
}

void ReadinessPoller::Remove(SocketHandle socket) {
  std::lock_guard<std::mutex> lock(Inner->WatchLock);
  Inner->Watched.erase(NativeOf<SOCKET>(socket));
}

std::optional<std::uint64_t> ReadinessPoller::WaitForOne(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::timed_mutex> turn(Inner->PollLock, std::defer_lock);
  if (!turn.try_lock_until(deadline) || Inner->Closed.load()) return std::nullopt;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  std::vector<WSAPOLLFD> polled = Inner->Armed();
  const INT wait_ms = static_cast<INT>(std::max<long long>(0, left.count()));
  const int count = WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), wait_ms);
  if (count <= 0 || Inner->Closed.load()) return std::nullopt;
  if (polled.front().revents != 0) Inner->DrainWakes();
  return Inner->TakeReport(polled);
}

void ReadinessPoller::Close() {
  Inner->Closed.store(true);
  Inner->Wake();
}

}  // namespace tavro::net
