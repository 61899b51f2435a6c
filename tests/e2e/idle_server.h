// The stage of the load and flood tests: the real program's HTTP mode,
// started and left idle, with the thread count it has then.
#pragma once

#include <cstdint>
#include <memory>

#include "tests/e2e/scenario.h"

namespace tavro::test {

class IdleServerScenario : public Scenario {
 protected:
  // Starts "TavroCtl -q -t 1 -l PORT" with the soft limit of open files
  // `soft_file_limit` (which it inherits), waits until it serves, then until
  // its start-up scan worker (which finds no socket) has ended and its
  // thread count has settled. Fails the test when one of these never comes.
  void StartIdleServer(int port, std::uint64_t soft_file_limit);

  std::unique_ptr<Process> Server;
  std::int64_t IdleThreads = 0;  // the idle server's threads
};

}  // namespace tavro::test
