// A socket of the system's own, as the HTTP listener's platform calls pass it
// around: a descriptor on Linux, a SOCKET on Windows.
#pragma once

#include <cstdint>

namespace tavro::net {

// Wide enough for either; kNone is the value that both systems use for "no
// socket" (-1, INVALID_SOCKET).
enum class SocketHandle : std::uintptr_t { kNone = ~std::uintptr_t{0} };

// The system's own value of `socket` (int or SOCKET), and back.
template <class Native>
Native NativeOf(SocketHandle socket) {
  return static_cast<Native>(static_cast<std::uintptr_t>(socket));
}
template <class Native>
SocketHandle HandleOf(Native native) {
  return static_cast<SocketHandle>(static_cast<std::uintptr_t>(native));
}

}  // namespace tavro::net
