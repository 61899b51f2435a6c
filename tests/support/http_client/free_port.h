// A port for a server under test to listen on.
#pragma once

#include <cstdint>

namespace tavro::test {

// A TCP port that was free on every local address a moment ago.
std::uint16_t FreePort();

}  // namespace tavro::test
