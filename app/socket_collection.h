// The sockets that answer one scan, each once, in the order of their first
// answers, for a fixed time: what -s --all prints and GET /sockets answers.
//
// A collection is opened when its scan starts and closed when its time is
// over, at the time-out, or when the command it belongs to ends; answers
// after that are not taken. Whatever a collection hands on (a console line,
// a text for the HTTP server) is handed on under its lock, inside Add and
// Close, so that nothing of a closed collection follows its close: a
// command that closes it before it starts the next one can be sure that no
// text of the old one reaches the new one.
//
// Threads: the scan worker's listener thread adds answers; the main loop's
// thread closes a collection whose time is over; the thread that runs the
// HTTP commands opens and closes collections. Every operation takes
// CollectionLock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/clock.h"

namespace tavro {

// How long a socket list takes answers: two rounds of its scan, which asks
// at once and again a second later.
inline constexpr std::chrono::milliseconds kCollectionTime{2000};

// One scan answer: the socket's dotted address, its MAC text and its state
// (0 is off, anything else on).
struct ScannedSocket {
  std::string IpAddress;
  std::string MacAddress;
  std::int32_t State = 0;
};

class SocketCollection {
 public:
  using Sockets = std::vector<ScannedSocket>;
  // Runs under the collection's lock: it must not call into the collection.
  using Report = std::function<void(const Sockets& sockets)>;

  SocketCollection() = default;
  SocketCollection(const SocketCollection&) = delete;
  SocketCollection& operator=(const SocketCollection&) = delete;

  // Forgets the sockets of an earlier collection and takes answers until
  // `until`.
  void Open(Clock::TimePoint until);

  // Takes the answer when the collection is open and its MAC text has not
  // answered before; then `on_new` runs with every socket so far, this one
  // last. Nothing happens otherwise.
  void Add(const ScannedSocket& socket, const Report& on_new);

  // Closes the collection if it is open and `now` has reached its end, and
  // runs `on_close` with its sockets; true then.
  bool CloseIfDue(Clock::TimePoint now, const Report& on_close = {});

  // Closes the collection at once if it is open, and runs `on_close` with
  // its sockets; true then.
  bool Close(const Report& on_close = {});

 private:
  bool CloseLocked(const Report& on_close);  // CollectionLock held

  std::mutex CollectionLock;  // guards the three fields below
  bool Collecting = false;
  Clock::TimePoint Until{};
  Sockets Collected;
};

}  // namespace tavro
