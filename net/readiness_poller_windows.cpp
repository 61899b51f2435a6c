// The reception's poller on Windows: WSAPoll over the sockets watched (those
// watched once only until their report), and a UDP socket of its own on the
// loopback address, which Wake sends a datagram to, so that a wait can be
// ended from another thread.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <system_error>
#include <unordered_map>

#include "net/readiness_poller.h"

namespace tavro::net {
namespace {

[[noreturn]] void ThrowPollerError(const char* what) {
  throw std::system_error(WSAGetLastError(), std::system_category(), what);
}

}  // namespace

struct ReadinessPoller::State {
  struct Watch {
    void* Key = nullptr;
    bool Once = true;   // disarmed by its report
    bool Armed = false;
  };
  std::unordered_map<SOCKET, Watch> Watched;
  std::vector<WSAPOLLFD> Polled;   // rebuilt by each Wait: the wake socket, then the armed sockets
  SOCKET WakeSocket = INVALID_SOCKET;
  sockaddr_in WakeAddress{};        // where WakeSocket is bound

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

  void DrainWakes() {
    char datagram[16];
    while (recv(WakeSocket, datagram, sizeof datagram, 0) >= 0) {
    }
  }
};

ReadinessPoller::ReadinessPoller() : Inner(std::make_unique<State>()) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);  // counted: the program's own start stays in force
  Inner->OpenWakeSocket();
}

ReadinessPoller::~ReadinessPoller() = default;

void ReadinessPoller::Add(SocketHandle socket, void* key, Reports reports) {
  Inner->Watched[NativeOf<SOCKET>(socket)] = {key, reports == Reports::kOnce, true};
}

void ReadinessPoller::Rearm(SocketHandle socket, void* key) { Inner->Watched[NativeOf<SOCKET>(socket)] = {key, true, true}; }

void ReadinessPoller::Remove(SocketHandle socket) { Inner->Watched.erase(NativeOf<SOCKET>(socket)); }

void ReadinessPoller::Wait(std::chrono::milliseconds timeout, std::vector<void*>& ready) {
  ready.clear();
  std::vector<WSAPOLLFD>& polled = Inner->Polled;
  polled.clear();
  polled.push_back({Inner->WakeSocket, POLLRDNORM, 0});
  for (const auto& [socket, watch] : Inner->Watched) {
    if (watch.Armed) polled.push_back({socket, POLLRDNORM, 0});
  }
  const int count = WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), static_cast<INT>(timeout.count()));
  if (count <= 0) return;
  if (polled.front().revents != 0) Inner->DrainWakes();
  for (std::size_t i = 1; i < polled.size(); ++i) {
    if (polled[i].revents == 0) continue;
    State::Watch& watch = Inner->Watched[polled[i].fd];
    if (watch.Once) watch.Armed = false;
    ready.push_back(watch.Key);
  }
}

void ReadinessPoller::Wake() {
  const char one = 1;
  sendto(Inner->WakeSocket, &one, 1, 0, reinterpret_cast<const sockaddr*>(&Inner->WakeAddress),
         sizeof Inner->WakeAddress);
}

}  // namespace tavro::net
