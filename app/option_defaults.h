// The values that the options -t and -p take when they are not given; the
// help text quotes them.
#pragma once

#include <cstdint>

namespace tavro {

// Seconds to wait for a socket's answer (-t).
inline constexpr std::int32_t kDefaultTimeout = 15;
// The sockets' UDP port (-p).
inline constexpr std::int32_t kDefaultPort = 10000;

}  // namespace tavro
