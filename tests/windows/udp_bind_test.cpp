// The UDP listener's bind failure as Windows reports it (WSAEADDRINUSE): the
// user sees the same message as on Linux. Binds only; sends nothing.
#include <gtest/gtest.h>

#include "net/bind_error.h"
#include "net/udp_listener.h"

namespace tavro::net {
namespace {

TEST(UdpListenerOnWindows, ATakenPortGivesTheBindMessage) {
  UdpListener first(0);
  try {
    UdpListener second(first.LocalPort());
    FAIL() << "a second listener bound port " << first.LocalPort();
  } catch (const BindError& error) {
    EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
  }
}

}  // namespace
}  // namespace tavro::net
