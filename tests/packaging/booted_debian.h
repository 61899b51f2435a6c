// A Debian 12 booted with its own systemd in a container, for the tests of
// the package as a service. The container lives in a test lab's host
// namespace: the services inside share the lab's network with the test and
// reach the simulated sockets there, and nothing reaches the machine's own
// network. Its root file system (tests/packaging/debian-root makes it) is
// never changed: the container writes to a layer in memory that vanishes
// with it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/packaging/command.h"
#include "tests/support/process.h"
#include "tests/support/test_lab.h"

namespace tavro::test {

// The Debian root file system of these tests: tests/packaging/debian-root
// makes it once, or waits for the run that is making it, and names its
// folder. Throws std::runtime_error when it cannot.
std::filesystem::path DebianRoot();

class BootedDebian {
 public:
  // Boots the root file system `root` inside `lab`'s host namespace, with
  // the folder `shared` of this machine readable at /srv/shared, and waits
  // until systemd has started what the boot starts. Throws
  // std::runtime_error, with the end of the console's output, when it does
  // not get there within a few minutes.
  BootedDebian(TestLab& lab, const std::filesystem::path& root, const std::filesystem::path& shared);
  // Powers the system off and waits for the container to end; kills it when
  // it does not end in time.
  ~BootedDebian();

  BootedDebian(const BootedDebian&) = delete;
  BootedDebian& operator=(const BootedDebian&) = delete;

  // Runs `script` with /bin/sh inside the system, as root, with a plain
  // environment, to its end; standard error is merged into the output.
  CommandResult Run(const std::string& script,
                    std::chrono::milliseconds timeout = std::chrono::seconds(120)) const;
  // The command line, for this machine, that runs `script` as Run does, with
  // TERM=xterm too: for a Terminal, whose program then has one inside.
  std::vector<std::string> Command(const std::string& script) const;

  // The console's output so far, its last lines: for a failure's message.
  std::string ConsoleTail() const;

  // Where the folder `shared` appears inside.
  static constexpr const char* kSharedFolder = "/srv/shared";
  // Between two looks at a state inside that gives no event to wait for.
  static constexpr std::chrono::milliseconds kPollInterval{100};

 private:
  void WaitForInit();
  void WaitForBoot();
  void PowerOff();

  std::string Machine;                   // the container's name: unique, the lab's own
  std::filesystem::path Console;         // the console's output, a file of this machine
  std::unique_ptr<Process> Container;    // systemd-nspawn
  int Init = 0;                          // the container's init, as this machine numbers it
};

}  // namespace tavro::test
