/*
 * Takes the runner, state folder and program from the command line into one shared WineProgram,
 * then builds and tears down a lab around each test from them. SetUp stops the test when that
 * object was never filled. TearDown stops wine while the lab still exists, waits for the namespace
 * to empty and only then deletes the configuration.
 */
#include "tests/windows_e2e/wine_scenario.h"

#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "tests/support/lab_cleanup.h"

namespace tavro::test {

bool WineProgram::ReadFrom(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") != 0) continue;
    // Exactly three values must follow the first "--": with "tests -- a b c", argc is 5 and i is
    // 1, so 5 - 1 - 1 = 3.
    if (argc - i - 1 != 3) return false;
    Runner = argv[i + 1];
    StateDir = argv[i + 2];
    Program = argv[i + 3];
    return true;
  }
  return false;
}

WineProgram& TestedProgram() {
  static WineProgram program;
  return program;
}

void WineScenario::SetUp() {
  const WineProgram& wine = TestedProgram();
  ASSERT_FALSE(wine.Program.empty()) << "no \"-- RUNNER STATE_DIR PROGRAM\" on the command line";
  UseProgram({wine.Runner, wine.StateDir, wine.Program}, seconds(10));
  BuildLab(1);
  // GoogleTest calls TearDown even after a failed SetUp; while this is false, StopWine is skipped,
  // as it needs the lab's namespace.
  LabBuilt = true;
}

void WineScenario::TearDown() {
  if (LabBuilt) StopWine();
  Scenario::TearDown();
}

void WineScenario::StopWine() {
  const WineProgram& wine = TestedProgram();
  std::unique_ptr<Process> stop = Lab().Spawn(Lab().HostNamespace(), {wine.Runner, wine.StateDir, "--stop"}, true);
  const Lines output = stop->ReadAllLines(seconds(30));
  int exit_code = -1;
  EXPECT_TRUE(stop->WaitExit(seconds(5), &exit_code) && exit_code == 0)
      << "wine-run.sh --stop failed: " << ::testing::PrintToString(output);
  // The wine processes end once their server has gone; until they have, the
  // configuration is in use.
  if (!HostNamespaceEmpty(seconds(20))) {
    ADD_FAILURE() << "processes outlived the wine server in " << Lab().HostNamespace() << ": "
                  << RunCommand({"ip", "netns", "pids", Lab().HostNamespace()});
    return;
  }
  std::error_code ignored;
  // HostPrefix gives an empty path when stat fails, and removing that deletes nothing.
  std::filesystem::remove_all(HostPrefix(), ignored);
}

bool WineScenario::HostNamespaceEmpty(milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Checked before the deadline, so even a zero timeout gets one look.
    if (RunCommand({"ip", "netns", "pids", Lab().HostNamespace()}).empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(200));
  }
}

std::filesystem::path WineScenario::HostPrefix() {
  // wine-run.sh names a configuration after the inode of the namespace, which
  // the namespace's file in the netns folder shows too.
  struct stat status {};
  const std::string path = kNamespaceFolder + Lab().HostNamespace();
  if (stat(path.c_str(), &status) != 0) return {};
  return std::filesystem::path(TestedProgram().StateDir) / ("net-" + std::to_string(status.st_ino));
}

}  // namespace tavro::test
