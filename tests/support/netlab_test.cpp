// The netlab script that people and benchmarks use: the same network as
// TestLab, around one command.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/lab_cleanup.h"
#include "tests/support/process.h"
#include "tests/support/test_lab.h"

namespace tavro::test {
namespace {

using std::chrono::seconds;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

// Namespaces made by the process `pid`.
std::vector<std::string> NamespacesOf(int pid) {
  std::vector<std::string> names;
  // The dash at the end keeps pid 12 from matching the namespaces of pid 123.
  const std::string prefix = kLabPrefix + std::to_string(pid) + "-";
  DIR* folder = opendir(kNamespaceFolder);
  // Without the folder there are no named namespaces, so an empty list is the right answer.
  if (folder == nullptr) return names;
  while (const dirent* entry = readdir(folder)) {
    if (std::string(entry->d_name).rfind(prefix, 0) == 0) names.push_back(entry->d_name);
  }
  closedir(folder);
  return names;
}

std::vector<std::string> Netlab(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"bash", NETLAB_PATH, "--sim", kSimulatorPath};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

TEST(Netlab, RunsTheCommandInTheHostNamespaceAndRemovesEverything) {
  auto netlab = Process::Start(
      Netlab({"--sockets", "2", "--", "sh", "-c",
              "echo socket $NETLAB_SOCKET_ADDR_1 $NETLAB_SOCKET_MAC_1; ip -4 -o addr show dev lan0; exit 7"}));
  // Reads until the output ends, which takes every process holding the pipe to have closed it, or
  // until the minute is over.
  const std::vector<std::string> lines = netlab->ReadAllLines(seconds(60));
  EXPECT_THAT(lines, Contains(MatchesRegex("socket 10\\.213\\.[0-9]+\\.11 7A-76-19-0B-94-29")));
  EXPECT_THAT(lines, Contains(HasSubstr("inet 10.213.")));
  int exit_code = -1;
  ASSERT_TRUE(netlab->WaitExit(seconds(30), &exit_code));
  // The command's own exit code must come through the script.
  EXPECT_EQ(exit_code, 7);
  EXPECT_THAT(NamespacesOf(netlab->Pid()), IsEmpty());
}

TEST(Netlab, ATerminatedNetlabRemovesEverything) {
  auto netlab = Process::Start(Netlab({"--", "sleep", "60"}), SpawnOptions{.NamespacePath = "", .MergeStderr = true});
  bool ready = false;
  // ReadLine gives nothing both at the end of the output and after a timeout, so `ready` tells
  // whether the line was really seen.
  while (const auto line = netlab->ReadLine(seconds(60))) {
    if (line->find("netlab: socket 0") != std::string::npos) {
      ready = true;
      break;
    }
  }
  ASSERT_TRUE(ready);
  std::this_thread::sleep_for(seconds(1));
  // Shows that there is something to remove; without it the last check would also pass for a
  // script that had made no namespace.
  EXPECT_THAT(NamespacesOf(netlab->Pid()), Not(IsEmpty()));
  netlab->Kill(SIGTERM);
  int exit_code = -1;
  ASSERT_TRUE(netlab->WaitExit(seconds(30), &exit_code));
  // 143 for SIGTERM, which is 15. Process gives this number both for a death by the signal and for
  // an ordinary exit with 143.
  EXPECT_EQ(exit_code, 128 + SIGTERM);
  EXPECT_THAT(NamespacesOf(netlab->Pid()), IsEmpty());
}

}  // namespace
}  // namespace tavro::test
