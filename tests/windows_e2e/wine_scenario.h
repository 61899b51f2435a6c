// The stage of a Windows end-to-end test: the lab and simulated sockets of
// Scenario, with TavroCtl.exe started under wine in the lab's host namespace.
//
// wine opens sockets in its server process, so the server must live in the
// lab too: wine-run.sh keeps one wine configuration per network namespace
// and starts its server there. TearDown ends that server before the lab is
// removed, and checks that nothing is left running in the host namespace.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/scenario.h"

namespace tavro::test {

// How to run the Windows program, from the test program's command line.
struct WineProgram {
  std::string Runner;    // cmake/wine-run.sh
  std::string StateDir;  // its folder of wine configurations
  std::string Program;   // TavroCtl.exe

  // Reads "-- RUNNER STATE_DIR PROGRAM" from the end of argv. False when the
  // three values are not there.
  bool ReadFrom(int argc, char** argv);
};

// The program that the tests run; set by main before any test runs.
WineProgram& TestedProgram();

inline constexpr milliseconds kWineRunLimit = seconds(120);

class WineScenario : public Scenario {
 protected:
  // Builds a lab with one socket namespace (see Scenario::BuildLab), where
  // RunTavroCtl and StartTavroCtl run TavroCtl.exe under wine. Lines come
  // without their CR LF. wine's start-up alone may take many seconds on a
  // busy machine: runs need a limit of kWineRunLimit.
  void SetUp() override;

  // Ends the wine server of the host namespace and removes its wine
  // configuration, then the lab. Fails the test when a process outlives the
  // server in the host namespace.
  void TearDown() override;

 private:
  void StopWine();
  // True once no process is left in the host namespace; false when some is
  // still there after `timeout`.
  bool HostNamespaceEmpty(milliseconds timeout);
  // The wine configuration that wine-run.sh keeps for the host namespace.
  std::filesystem::path HostPrefix();

  bool LabBuilt = false;  // SetUp got as far as a lab
};

}  // namespace tavro::test
