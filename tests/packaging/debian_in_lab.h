// The fixture of the tests that run the package in a booted Debian 12: a
// test lab with one simulated socket (7A-76-19-0B-94-28), the system booted
// in the lab's host namespace, and a folder of this machine that the system
// reads at BootedDebian::kSharedFolder, for the files a test brings in.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tests/e2e/lab_http_client.h"
#include "tests/packaging/booted_debian.h"
#include "tests/support/simulator.h"
#include "tests/support/test_lab.h"

namespace tavro::test {

// This release's Debian package for this machine, as the build made it.
std::filesystem::path ReleasePackage();

// `text` without the blanks and line ends at its end.
std::string Trimmed(std::string text);

class DebianInLab : public ::testing::Test {
 protected:
  static constexpr int kHttpPort = 8080;
  static constexpr const char* kMac = "7A-76-19-0B-94-28";  // the simulator's
  // A state the system reaches by itself within seconds; generous for a busy
  // machine.
  static constexpr std::chrono::seconds kStateLimit{90};

  // Makes the shared folder, empty: SetUp of a derived test puts its files
  // there, then boots.
  void SetUp() override;
  // Builds the lab, starts the socket and boots the system.
  void Boot();
  void TearDown() override;

  // Runs `script` inside as root and expects it to succeed; its output.
  std::string Inside(const std::string& script);
  // A property of the tavroctl unit (systemctl show).
  std::string Property(const std::string& name);
  // Whether a program of the lab's network listens on the port; `protocol`
  // is ss's "-t" or "-u".
  bool Listens(const std::string& protocol, int port);
  // A request to the lab's host namespace, where the system's services listen.
  HttpReply Get(const std::string& target, const std::string& credential = "", int port = kHttpPort);
  // Polls `done` until it holds or kStateLimit has passed; false then.
  static bool WaitUntil(const std::function<bool()>& done);

  std::filesystem::path Shared;  // read inside at BootedDebian::kSharedFolder
  std::unique_ptr<TestLab> Lab;
  std::unique_ptr<Simulator> Socket;
  std::unique_ptr<BootedDebian> System;
};

}  // namespace tavro::test
