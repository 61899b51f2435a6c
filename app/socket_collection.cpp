/*
 * Gathers sockets, one per MAC address, between opening and closing. One mutex guards all state
 * and stays held during callbacks, so a callback must not call back into the same collection.
 */
#include "app/socket_collection.h"

#include <algorithm>

namespace tavro {

void SocketCollection::Open(Clock::TimePoint until) {
  std::lock_guard<std::mutex> lock(CollectionLock);
  Collecting = true;
  Until = until;
  Collected.clear();
}

void SocketCollection::Add(const ScannedSocket& socket, const Report& on_new) {
  std::lock_guard<std::mutex> lock(CollectionLock);
  if (!Collecting) return;
  // A repeated answer is dropped whole, so the first address and state stay.
  const bool known = std::any_of(Collected.begin(), Collected.end(),
                                 [&](const ScannedSocket& known_socket) { return known_socket.MacAddress == socket.MacAddress; });
  if (known) return;
  Collected.push_back(socket);
  if (on_new) on_new(Collected);
}

bool SocketCollection::CloseIfDue(Clock::TimePoint now, const Report& on_close) {
  std::lock_guard<std::mutex> lock(CollectionLock);
  // A time equal to the deadline already counts as due.
  if (!Collecting || now < Until) return false;
  return CloseLocked(on_close);
}

bool SocketCollection::Close(const Report& on_close) {
  std::lock_guard<std::mutex> lock(CollectionLock);
  return CloseLocked(on_close);
}

bool SocketCollection::CloseLocked(const Report& on_close) {
  if (!Collecting) return false;
  // Cleared first, so only one closing call reports the list.
  Collecting = false;
  if (on_close) on_close(Collected);
  return true;
}

}  // namespace tavro
