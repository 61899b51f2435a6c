#include "net/connection_reception.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "net/readiness_poller.h"
#include "net/socket_calls.h"

namespace tavro::net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Read from a connection at once, on the calling thread's stack.
constexpr std::size_t kReadChunk = 4096;
// A failed accept (no descriptors left, say) is tried again after this pause
// instead of in a busy loop.
constexpr milliseconds kAcceptRetryPause{100};
// The poller's key of the first held connection; the listening sockets' keys
// are their places, below it.
constexpr std::uint64_t kFirstHeldKey = 16;
// Held connections at once from which their going is worth a hook's work:
// each costs a record and its first bytes on the heap.
constexpr std::size_t kManyHeld = 256;

// How far a connection's request has come.
enum class Progress {
  kHeadThere,  // the head has ended, or reached the head limit
  kMore,       // more must come first
  kGone,       // the client has ended or broken the connection
};

// True when the head, of which `received` holds the start, ends within it:
// an empty line, CR LF CR LF, as the request parser reads it. The first
// `searched` bytes were searched before.
bool HeadEnds(const std::string& received, std::size_t searched) {
  return received.find("\r\n\r\n", searched < 3 ? 0 : searched - 3) != std::string::npos;
}

// Reads what `socket` has for now into `received`, until the head is there.
Progress ReadAvailable(SocketHandle socket, std::string& received, std::size_t max_head_bytes) {
  char chunk[kReadChunk];
  for (;;) {
    const std::size_t searched = received.size();
    const Transfer read = Receive(socket, chunk, sizeof chunk);
    switch (read.Outcome) {
      case TransferOutcome::kDone:
        received.append(chunk, read.Bytes);
        if (HeadEnds(received, searched) || received.size() >= max_head_bytes) return Progress::kHeadThere;
        break;
      case TransferOutcome::kNotReady:
        return Progress::kMore;
      case TransferOutcome::kEnd:
      case TransferOutcome::kFailed:
        return Progress::kGone;
    }
  }
}

ConnectionReception::Arrival ArrivalOf(SocketHandle socket, Clock::time_point deadline, std::string received) {
  ConnectionReception::Arrival arrival{ConnectionSocket(socket), std::move(received)};
  arrival.Socket.ExpiresAt(deadline);
  return arrival;
}

}  // namespace

// ReceptionLock guards Waiting, NextKey, MostHeld and every Paused and
// ResumeAt.
// Invariants, whenever it is free:
//   - Waiting holds the connections whose request head has not come, each
//     armed in the poller under its key, except one that a thread has taken
//     out to read it (and puts back, or serves, or closes);
//   - keys and deadlines are given together under the lock, so Waiting's
//     order (by key) is the order of the deadlines: the first one is next;
//   - a listening socket is armed in the poller unless it is Paused or a
//     thread is accepting from it;
//   - MostHeld is the most connections held at once since ManyHeldHaveGone
//     last said so (or since the start).
struct ConnectionReception::State {
  struct Listening {
    SocketHandle Socket;
    bool Paused = false;
    Clock::time_point ResumeAt{};
  };
  struct Held {
    SocketHandle Socket;
    Clock::time_point Deadline;
    std::string Received;
  };

  State(const std::vector<SocketHandle>& listening, const HttpLimits& limits, std::function<void()> after_many_held)
      : Limits(limits), AfterManyHeld(std::move(after_many_held)) {
    for (const SocketHandle socket : listening) Sockets.push_back({socket});
    for (std::size_t key = 0; key < Sockets.size(); ++key) Poller.Add(Sockets[key].Socket, key);
  }
  ~State() {
    for (const auto& [key, held] : Waiting) CloseSocket(held.Socket);
    for (const Listening& listening : Sockets) CloseSocket(listening.Socket);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  std::optional<Arrival> Handle(std::uint64_t key);
  std::optional<Arrival> Accept(std::uint64_t key);
  std::optional<Arrival> Receive(SocketHandle socket);
  std::optional<Arrival> ReadMore(std::uint64_t key);
  void Hold(SocketHandle socket, std::string received);
  void PutBack(std::uint64_t key, Held held);
  void Pause(Listening& listening);
  void CloseExpired();
  void ResumeAccepting();
  bool ManyHeldHaveGone();
  milliseconds WaitTime(milliseconds at_most);

  const HttpLimits Limits;
  const std::function<void()> AfterManyHeld;
  std::vector<Listening> Sockets;  // filled by the constructor; Socket read-only afterwards
  ReadinessPoller Poller;
  std::mutex ReceptionLock;
  std::map<std::uint64_t, Held> Waiting;
  std::uint64_t NextKey = kFirstHeldKey;
  std::size_t MostHeld = 0;
};

std::optional<ConnectionReception::Arrival> ConnectionReception::State::Handle(std::uint64_t key) {
  return key < Sockets.size() ? Accept(key) : ReadMore(key);
}

// One connection per report; the listening socket is armed again at once, so
// that another thread can take the next one meanwhile.
std::optional<ConnectionReception::Arrival> ConnectionReception::State::Accept(std::uint64_t key) {
  Listening& listening = Sockets[key];
  const Accepted accepted = AcceptConnection(listening.Socket);
  if (accepted.Outcome == AcceptOutcome::kFailed) {
    Pause(listening);
    return std::nullopt;
  }
  try {
    Poller.Rearm(listening.Socket, key);
  } catch (...) {
    Pause(listening);
  }
  if (accepted.Outcome == AcceptOutcome::kNoneWaiting) return std::nullopt;
  return Receive(accepted.Connection);
}

std::optional<ConnectionReception::Arrival> ConnectionReception::State::Receive(SocketHandle socket) {
  const Clock::time_point deadline = Clock::now() + Limits.ReadDeadline;
  try {
    std::string received;
    const Progress progress = ReadAvailable(socket, received, Limits.MaxHeadBytes);
    if (progress == Progress::kHeadThere) return ArrivalOf(socket, deadline, std::move(received));
    if (progress == Progress::kMore) {
      Hold(socket, std::move(received));
      return std::nullopt;
    }
  } catch (...) {
    // No memory, or the poller is full: this connection is given up.
  }
  CloseSocket(socket);
  return std::nullopt;
}

void ConnectionReception::State::Hold(SocketHandle socket, std::string received) {
  std::lock_guard<std::mutex> lock(ReceptionLock);
  const std::uint64_t key = NextKey++;
  const auto held = Waiting.emplace(key, Held{socket, Clock::now() + Limits.ReadDeadline, std::move(received)});
  try {
    Poller.Add(socket, key);
  } catch (...) {
    Waiting.erase(held.first);
    throw;
  }
  MostHeld = std::max(MostHeld, Waiting.size());
}

std::optional<ConnectionReception::Arrival> ConnectionReception::State::ReadMore(std::uint64_t key) {
  std::optional<Held> held;
  {
    std::lock_guard<std::mutex> lock(ReceptionLock);
    const auto found = Waiting.find(key);
    if (found == Waiting.end()) return std::nullopt;  // closed at its deadline meanwhile
    held.emplace(std::move(found->second));
    Waiting.erase(found);
  }
  Progress progress = Progress::kGone;
  try {
    progress = ReadAvailable(held->Socket, held->Received, Limits.MaxHeadBytes);
    if (progress == Progress::kMore) {
      PutBack(key, std::move(*held));
      return std::nullopt;
    }
  } catch (...) {
    // No memory, or the poller refuses: this connection is given up.
    progress = Progress::kGone;
  }
  Poller.Remove(held->Socket);
  if (progress == Progress::kHeadThere) return ArrivalOf(held->Socket, held->Deadline, std::move(held->Received));
  CloseSocket(held->Socket);
  return std::nullopt;
}

// Under its own key, so at its place in the order of deadlines.
void ConnectionReception::State::PutBack(std::uint64_t key, Held held) {
  std::lock_guard<std::mutex> lock(ReceptionLock);
  const SocketHandle socket = held.Socket;
  const auto put = Waiting.emplace(key, std::move(held));
  try {
    Poller.Rearm(socket, key);
  } catch (...) {
    Waiting.erase(put.first);  // the caller closes it
    throw;
  }
}

void ConnectionReception::State::Pause(Listening& listening) {
  std::lock_guard<std::mutex> lock(ReceptionLock);
  listening.Paused = true;
  listening.ResumeAt = Clock::now() + kAcceptRetryPause;
}

void ConnectionReception::State::CloseExpired() {
  std::lock_guard<std::mutex> lock(ReceptionLock);
  const Clock::time_point now = Clock::now();
  while (!Waiting.empty() && Waiting.begin()->second.Deadline <= now) {
    const SocketHandle socket = Waiting.begin()->second.Socket;
    Poller.Remove(socket);
    CloseSocket(socket);
    Waiting.erase(Waiting.begin());
  }
}

void ConnectionReception::State::ResumeAccepting() {
  std::lock_guard<std::mutex> lock(ReceptionLock);
  const Clock::time_point now = Clock::now();
  for (std::size_t key = 0; key < Sockets.size(); ++key) {
    Listening& listening = Sockets[key];
    if (!listening.Paused || listening.ResumeAt > now) continue;
    try {
      Poller.Rearm(listening.Socket, key);
      listening.Paused = false;
    } catch (...) {
      listening.ResumeAt = now + kAcceptRetryPause;
    }
  }
}

// True once, when none is held any more after many were held at once.
bool ConnectionReception::State::ManyHeldHaveGone() {
  std::lock_guard<std::mutex> lock(ReceptionLock);
  if (!Waiting.empty() || MostHeld < kManyHeld) return false;
  MostHeld = 0;
  return true;
}

milliseconds ConnectionReception::State::WaitTime(milliseconds at_most) {
  std::lock_guard<std::mutex> lock(ReceptionLock);
  const Clock::time_point now = Clock::now();
  Clock::time_point next = now + at_most;
  if (!Waiting.empty()) next = std::min(next, Waiting.begin()->second.Deadline);
  for (const Listening& listening : Sockets) {
    if (listening.Paused) next = std::min(next, listening.ResumeAt);
  }
  return std::clamp(std::chrono::ceil<milliseconds>(next - now), milliseconds{0}, at_most);
}

ConnectionReception::ConnectionReception(std::vector<SocketHandle> listening, const HttpLimits& limits,
                                         std::function<void()> after_many_held) {
  try {
    Inner = std::make_unique<State>(listening, limits, std::move(after_many_held));
  } catch (...) {
    for (const SocketHandle socket : listening) CloseSocket(socket);
    throw;
  }
}

ConnectionReception::~ConnectionReception() = default;

std::optional<ConnectionReception::Arrival> ConnectionReception::NextArrival(milliseconds at_most) {
  const std::optional<std::uint64_t> key = Inner->Poller.WaitForOne(Inner->WaitTime(at_most));
  std::optional<Arrival> arrival = key ? Inner->Handle(*key) : std::nullopt;
  Inner->CloseExpired();
  Inner->ResumeAccepting();
  if (Inner->AfterManyHeld && Inner->ManyHeldHaveGone()) {
    try {
      Inner->AfterManyHeld();
    } catch (...) {
      // Giving memory back is a kindness; failing at it harms nobody.
    }
  }
  return arrival;
}

void ConnectionReception::Close() { Inner->Poller.Close(); }

std::size_t ConnectionReception::Held() const {
  std::lock_guard<std::mutex> lock(Inner->ReceptionLock);
  return Inner->Waiting.size();
}

}  // namespace tavro::net
