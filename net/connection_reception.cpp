#include "net/connection_reception.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <string>
#include <thread>

#include "net/readiness_poller.h"
#include "net/socket_calls.h"

namespace tavro::net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Read from a connection at once, on the reception's stack.
constexpr std::size_t kReadChunk = 4096;
// A failed accept (no descriptors left, say) is tried again after this pause
// instead of in a busy loop.
constexpr milliseconds kAcceptRetryPause{100};
// One wait at most this long, so that it fits an int of milliseconds.
constexpr milliseconds kLongestReceptionWait{60'000};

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

}  // namespace

struct ConnectionReception::State {
  // A listening socket, and when it may accept again after a failure.
  struct Listening {
    SocketHandle Socket;
    bool Paused = false;
    Clock::time_point ResumeAt{};
  };

  // A connection whose request has not come yet.
  struct Held {
    SocketHandle Socket;
    Clock::time_point Deadline;
    std::string Received;
    std::list<Held>::iterator Position;  // its own place in Waiting
  };

  State(const std::vector<SocketHandle>& listening, const HttpLimits& limits, Deliver deliver)
      : Limits(limits), Hand(std::move(deliver)) {
    for (const SocketHandle socket : listening) Sockets.push_back({socket});
  }
  ~State() {
    for (const Held& held : Waiting) CloseSocket(held.Socket);
    for (const Listening& listening : Sockets) CloseSocket(listening.Socket);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void Run();
  void AcceptWaiting(Listening& listening);
  void TakeNew(SocketHandle socket);
  void ReadMore(Held& held);
  void HandOn(SocketHandle socket, Clock::time_point deadline, std::string received);
  void Drop(Held& held);
  void PauseAccepting(Listening& listening);
  void CloseExpired();
  void ResumeAccepting();
  milliseconds TimeToNextDeadline() const;
  Listening* ListeningOf(void* key);

  const HttpLimits Limits;
  const Deliver Hand;
  // Filled by the constructor. From Start on, everything below is the
  // reception thread's alone, except Closing, the Poller's Wake and Thread,
  // which the destructor uses.
  std::vector<Listening> Sockets;
  ReadinessPoller Poller;
  std::list<Held> Waiting;  // in order of deadline, which is the order of accept
  std::vector<void*> Ready;
  std::atomic<bool> Closing{false};
  std::thread Thread;
};

void ConnectionReception::State::Run() {
  while (!Closing.load()) {
    Poller.Wait(TimeToNextDeadline(), Ready);
    if (Closing.load()) break;
    for (void* const key : Ready) {
      if (Listening* listening = ListeningOf(key)) {
        AcceptWaiting(*listening);
      } else {
        ReadMore(*static_cast<Held*>(key));
      }
    }
    CloseExpired();
    ResumeAccepting();
  }
}

// One connection per report: a listening socket is reported by every wait
// while connections wait on it, so the next one comes with the next report,
// after the connections that are ready meanwhile.
void ConnectionReception::State::AcceptWaiting(Listening& listening) {
  const Accepted accepted = AcceptConnection(listening.Socket);
  if (accepted.Outcome == AcceptOutcome::kConnection) return TakeNew(accepted.Connection);
  if (accepted.Outcome == AcceptOutcome::kFailed) PauseAccepting(listening);
}

void ConnectionReception::State::TakeNew(SocketHandle socket) {
  const Clock::time_point deadline = Clock::now() + Limits.ReadDeadline;
  try {
    std::string received;
    const Progress progress = ReadAvailable(socket, received, Limits.MaxHeadBytes);
    if (progress == Progress::kHeadThere) return HandOn(socket, deadline, std::move(received));
    if (progress == Progress::kGone) return CloseSocket(socket);
    const auto held = Waiting.insert(Waiting.end(), Held{socket, deadline, std::move(received), {}});
    held->Position = held;
    try {
      Poller.Add(socket, &*held, ReadinessPoller::Reports::kOnce);
    } catch (...) {
      Waiting.erase(held);
      throw;
    }
  } catch (...) {
    // No memory, or the poller is full: this connection is given up.
    CloseSocket(socket);
  }
}

void ConnectionReception::State::ReadMore(Held& held) {
  Progress progress = Progress::kGone;
  try {
    progress = ReadAvailable(held.Socket, held.Received, Limits.MaxHeadBytes);
    if (progress == Progress::kMore) return Poller.Rearm(held.Socket, &held);
  } catch (...) {
    // No memory, or the poller refuses: this connection is given up.
    progress = Progress::kGone;
  }
  const SocketHandle socket = held.Socket;
  const Clock::time_point deadline = held.Deadline;
  std::string received = std::move(held.Received);
  Poller.Remove(socket);
  Waiting.erase(held.Position);
  if (progress == Progress::kHeadThere) return HandOn(socket, deadline, std::move(received));
  CloseSocket(socket);
}

void ConnectionReception::State::HandOn(SocketHandle socket, Clock::time_point deadline, std::string received) {
  ConnectionSocket connection(socket);
  connection.ExpiresAt(deadline);
  try {
    Hand(Arrival{std::move(connection), std::move(received)});
  } catch (...) {
    // The connection closed with the arrival that could not be delivered.
  }
}

void ConnectionReception::State::Drop(Held& held) {
  Poller.Remove(held.Socket);
  CloseSocket(held.Socket);
  Waiting.erase(held.Position);
}

// Stops accepting on `listening` for a pause: a failure to accept (no
// descriptors left, say) leaves the connection waiting, and the socket would
// be reported again at once.
void ConnectionReception::State::PauseAccepting(Listening& listening) {
  Poller.Remove(listening.Socket);
  listening.Paused = true;
  listening.ResumeAt = Clock::now() + kAcceptRetryPause;
}

void ConnectionReception::State::CloseExpired() {
  const Clock::time_point now = Clock::now();
  while (!Waiting.empty() && Waiting.front().Deadline <= now) Drop(Waiting.front());
}

void ConnectionReception::State::ResumeAccepting() {
  const Clock::time_point now = Clock::now();
  for (Listening& listening : Sockets) {
    if (!listening.Paused || listening.ResumeAt > now) continue;
    try {
      Poller.Add(listening.Socket, &listening, ReadinessPoller::Reports::kWhileReady);
      listening.Paused = false;
    } catch (...) {
      listening.ResumeAt = now + kAcceptRetryPause;
    }
  }
}

milliseconds ConnectionReception::State::TimeToNextDeadline() const {
  Clock::time_point next = Clock::now() + kLongestReceptionWait;
  if (!Waiting.empty()) next = std::min(next, Waiting.front().Deadline);
  for (const Listening& listening : Sockets) {
    if (listening.Paused) next = std::min(next, listening.ResumeAt);
  }
  const auto left = std::chrono::ceil<milliseconds>(next - Clock::now());
  return std::clamp(left, milliseconds{0}, kLongestReceptionWait);
}

ConnectionReception::State::Listening* ConnectionReception::State::ListeningOf(void* key) {
  for (Listening& listening : Sockets) {
    if (key == &listening) return &listening;
  }
  return nullptr;
}

ConnectionReception::ConnectionReception(std::vector<SocketHandle> listening, const HttpLimits& limits,
                                         Deliver deliver) {
  try {
    Inner = std::make_unique<State>(listening, limits, std::move(deliver));
  } catch (...) {
    for (const SocketHandle socket : listening) CloseSocket(socket);
    throw;
  }
}

ConnectionReception::~ConnectionReception() {
  Inner->Closing.store(true);
  Inner->Poller.Wake();
  if (Inner->Thread.joinable()) Inner->Thread.join();
}

void ConnectionReception::Start() {
  for (State::Listening& listening : Inner->Sockets) {
    Inner->Poller.Add(listening.Socket, &listening, ReadinessPoller::Reports::kWhileReady);
  }
  Inner->Thread = std::thread([state = Inner.get()] { state->Run(); });
}

}  // namespace tavro::net
