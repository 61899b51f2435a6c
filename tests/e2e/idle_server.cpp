#include "tests/e2e/idle_server.h"

#include <optional>
#include <string>

#include "tests/e2e/server_watch.h"

namespace tavro::test {
namespace {

// The device port, which the start-up scan's worker holds until it ends.
constexpr int kDevicePort = 10000;

}  // namespace

void IdleServerScenario::StartIdleServer(int port, std::uint64_t soft_file_limit) {
  Server = StartWithSoftFileLimit(soft_file_limit, [this, port] {
    return StartTavroCtl({"-q", "-t", "1", "-l", std::to_string(port)});
  });
  ASSERT_TRUE(WaitUntilServing(Lab(), port)) << "the server did not start";
  // The start-up worker is stopped after Timeout + 1 s and frees the port.
  ASSERT_TRUE(WaitUntilUdpPortFree(Server->Pid(), kDevicePort, seconds(30))) << "the start-up scan did not end";
  const std::optional<std::int64_t> threads = SettledThreadCount(Server->Pid());
  ASSERT_TRUE(threads.has_value()) << "the thread count did not settle";
  IdleThreads = *threads;
}

}  // namespace tavro::test
