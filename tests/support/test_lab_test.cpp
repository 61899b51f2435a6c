/*
 * Runs labs and the processes inside them for real and checks what the kernel then shows:
 * namespace files, interface names, inode numbers, exit codes and datagrams. Four helpers read or
 * prepare that state from outside the lab, so a check does not rest on the lab's own account of
 * itself. The lab tests come first, then those of a spawned process, which also build a lab
 * because each child is started through Spawn. Where a test looks at what remains after a lab, the
 * lab sits in an inner scope or in a death test's child process, and the checks follow its end.
 */
#include "tests/support/test_lab.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <set>
#include <thread>

#include "net/udp_listener.h"
#include "net/udp_sender.h"
#include "tests/support/lab_cleanup.h"

namespace tavro::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::uint16_t kDevicePort = 10000;

// The folder constant is joined to the name as it stands, so it has to end in a slash.
bool NamespaceExists(const std::string& name) { return access((kNamespaceFolder + name).c_str(), F_OK) == 0; }

// Interfaces of the calling thread's network namespace.
std::set<std::string> InterfaceNames() {
  std::set<std::string> names;
  struct if_nameindex* interfaces = if_nameindex();
  // The array ends with an entry of index 0, and the pointer is null when the call fails, which
  // gives an empty set.
  for (struct if_nameindex* i = interfaces; i != nullptr && i->if_index != 0; ++i) names.insert(i->if_name);
  if_freenameindex(interfaces);
  return names;
}

// Lab namespaces whose creating process is gone.
std::vector<std::string> LabsOfEndedProcesses() {
  std::vector<std::string> stale;
  DIR* folder = opendir(kNamespaceFolder);
  if (folder == nullptr) return stale;
  const std::string prefix = kLabPrefix;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    // atoi stops at the dash after the pid: prefix + "4711-0-host" gives 4711.
    const int pid = std::atoi(name.c_str() + prefix.size());
    // Signal 0 only asks whether the pid exists. A process of another user fails with EPERM, not
    // ESRCH, so its lab is not listed.
    if (kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(name);
  }
  closedir(folder);
  return stale;
}

// A pid that no longer exists. Without waitpid the child would stay a zombie, for which kill(pid,
// 0) still succeeds; _exit keeps the child from running the test program's exit handlers.
int EndedPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(TestLab, BuildsNothingInTheCallersNamespaceAndRemovesEverything) {
  const std::set<std::string> interfaces_before = InterfaceNames();
  std::vector<std::string> names;
  {
    TestLab lab(2);
    names = {lab.HostNamespace(), lab.SocketNamespace(0), lab.SocketNamespace(1)};
    for (const std::string& name : names) EXPECT_TRUE(NamespaceExists(name)) << name;
    EXPECT_EQ(InterfaceNames(), interfaces_before);
    EXPECT_NE(lab.HostAddress(), lab.SocketAddress(0));
    EXPECT_NE(lab.SocketAddress(0), lab.SocketAddress(1));
  }
  for (const std::string& name : names) EXPECT_FALSE(NamespaceExists(name)) << name;
}

TEST(TestLab, EachNamespaceHasItsOwnAddress) {
  TestLab lab(1);
  auto host = lab.Spawn(lab.HostNamespace(), {"ip", "-4", "-o", "addr", "show", "dev", "lan0"});
  auto socket = lab.Spawn(lab.SocketNamespace(0), {"ip", "-4", "-o", "addr", "show", "dev", "lan0"});
  EXPECT_THAT(host->ReadLine(seconds(5)).value_or(""), HasSubstr("inet " + lab.HostAddress() + "/24"));
  EXPECT_THAT(socket->ReadLine(seconds(5)).value_or(""), HasSubstr("inet " + lab.SocketAddress(0) + "/24"));
}

// The lab's main promise: a broadcast from the host reaches every socket, and
// the sockets' answers come back to the host.
TEST(TestLab, EverySocketHearsTheHostsBroadcast) {
  TestLab lab(3);
  // Comes before the listener and the sender are made, because a socket belongs to the namespace
  // of the thread that creates it.
  lab.EnterHost();
  std::vector<std::unique_ptr<Process>> simulators;
  for (int i = 0; i < lab.SocketCount(); ++i) {
    const std::string mac = "7A-76-19-0B-94-2" + std::to_string(i);
    simulators.push_back(lab.Spawn(lab.SocketNamespace(i), {kSimulatorPath, "--quiet", "--mac", mac}));
    // The scan is sent only once, so a simulator that is not yet listening would miss it for good.
    ASSERT_EQ(simulators.back()->ReadLine(seconds(10)), "s20sim ready");
  }
  // Declared before the listener, and so destroyed after it, because its callback uses all three.
  std::mutex answer_lock;
  std::condition_variable answered;
  std::set<std::string> answers;  // guarded by answer_lock
  net::UdpListener listener(kDevicePort);
  listener.Start([&](std::span<const std::uint8_t> bytes, const std::string& source, std::uint16_t port) {
    // The size test guards the two reads after it. The scan below has 'q' and 'a' (0x71, 0x61) in
    // the same places, so these bytes alone do not mark an answer.
    if (port != kDevicePort || bytes.size() < 6 || bytes[4] != 'q' || bytes[5] != 'a') return;
    std::lock_guard<std::mutex> lock(answer_lock);
    answers.insert(source);
    answered.notify_all();
  });
  net::UdpSender sender;
  const std::vector<std::uint8_t> scan = {0x68, 0x64, 0x00, 0x06, 0x71, 0x61};
  sender.Broadcast(kDevicePort, scan);

  std::unique_lock<std::mutex> lock(answer_lock);
  // The result is not needed: after a time-out the comparison below fails and shows which
  // addresses are missing.
  answered.wait_for(lock, seconds(10), [&] { return answers.size() == 3; });
  EXPECT_EQ(answers, (std::set<std::string>{lab.SocketAddress(0), lab.SocketAddress(1), lab.SocketAddress(2)}));
}

TEST(TestLab, EndingTheLabKillsItsProcesses) {
  std::unique_ptr<Process> simulator;
  {
    TestLab lab(1);
    simulator = lab.Spawn(lab.SocketNamespace(0), {kSimulatorPath, "--quiet"});
    ASSERT_EQ(simulator->ReadLine(seconds(10)), "s20sim ready");
  }
  // The lab reaps the child through the record it shares with this Process, which is how an object
  // that outlives the lab learns of the end.
  EXPECT_FALSE(simulator->Running());
}

TEST(TestLab, RemovesLabsOfEndedProcessesButNotOfLiveOnes) {
  const std::string stale = std::string(kLabPrefix) + std::to_string(EndedPid()) + "-0-host";
  RunCommand({"ip", "netns", "add", stale});
  TestLab first(1);
  // The second lab also clears stale ones as it starts, and must spare the first, whose pid is
  // this running process.
  TestLab second(1);
  EXPECT_FALSE(NamespaceExists(stale));
  EXPECT_TRUE(NamespaceExists(first.HostNamespace()));
  RemoveNamespace(stale);  // in case the check above failed
}

TEST(TestLabDeathTest, AnInterruptedTestLeavesNoLab) {
  // In this style the child runs the test again from its start up to the block below, so it passes
  // the first check too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_THAT(LabsOfEndedProcesses(), IsEmpty());
  // The child must die of SIGTERM itself, not exit after cleaning up. The sleep leaves time for
  // that; if the block runs to its end, the test fails.
  EXPECT_EXIT(
      {
        TestLab lab(2);
        auto sleeper = lab.Spawn(lab.SocketNamespace(0), {"sleep", "30"});
        std::raise(SIGTERM);
        std::this_thread::sleep_for(seconds(5));
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_THAT(LabsOfEndedProcesses(), IsEmpty());
}

TEST(Process, ReadsLinesAndTheExitCode) {
  TestLab lab(1);
  auto process = lab.Spawn(lab.HostNamespace(), {"/bin/sh", "-c", "echo first; echo second >&2; printf last; exit 3"},
                           /*merge_stderr=*/true);
  EXPECT_EQ(process->ReadAllLines(seconds(5)), (std::vector<std::string>{"first", "second", "last"}));
  int exit_code = -1;
  ASSERT_TRUE(process->WaitExit(seconds(5), &exit_code));
  EXPECT_EQ(exit_code, 3);
}

TEST(Process, ReadLineTimesOutAndKillEndsTheProcess) {
  TestLab lab(1);
  auto process = lab.Spawn(lab.HostNamespace(), {"sleep", "30"});
  EXPECT_EQ(process->ReadLine(milliseconds(100)), std::nullopt);
  // ReadLine also gives nullopt at the end of the output; a child still running shows that it was
  // the time-out.
  EXPECT_TRUE(process->Running());
  process->Kill(SIGTERM);
  int exit_code = -1;
  ASSERT_TRUE(process->WaitExit(seconds(5), &exit_code));
  EXPECT_EQ(exit_code, 128 + SIGTERM);
}

// The network namespace of the calling thread, or of the namespace file at
// `path`, as "net:[inode]".
std::string NamespaceOf(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return "";
  // The same text that readlink prints for a namespace link, so the two compare directly: inode
  // 4026531840 becomes "net:[4026531840]".
  return "net:[" + std::to_string(status.st_ino) + "]";
}

TEST(Process, ChildRunsInItsNamespaceAndTheStartingThreadStaysInItsOwn) {
  TestLab lab(1);
  // Namespaces belong to threads, so this asks for thread-self; /proc/self would show the main
  // thread's.
  const std::string before = NamespaceOf("/proc/thread-self/ns/net");
  auto process = lab.Spawn(lab.SocketNamespace(0), {"readlink", "/proc/self/ns/net"});
  EXPECT_EQ(process->ReadLine(seconds(10)), NamespaceOf(kNamespaceFolder + lab.SocketNamespace(0)));
  EXPECT_EQ(NamespaceOf("/proc/thread-self/ns/net"), before);
  EXPECT_NE(before, NamespaceOf(kNamespaceFolder + lab.SocketNamespace(0)));
}

// What the child starts with: no input, its output and error in the pipe,
// no signal blocked even when the starting thread blocks some.
TEST(Process, ChildStartsWithoutInputAndWithNoSignalBlocked) {
  TestLab lab(1);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigset_t previous;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  // cat returns only at the end of its input, so an open input would hold back the other lines. A
  // blocked mask survives fork and exec: SIGUSR1 (10 on x86) left blocked would show as ...0200.
  auto process = lab.Spawn(lab.HostNamespace(),
                           {"/bin/sh", "-c", "cat; echo out; echo err >&2; grep SigBlk /proc/self/status"},
                           /*merge_stderr=*/true);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_EQ(process->ReadAllLines(seconds(10)), (std::vector<std::string>{"out", "err", "SigBlk:\t0000000000000000"}));
}

TEST(Process, ChildEndsWithTheThreadThatStartedIt) {
  TestLab lab(1);
  std::unique_ptr<Process> sleeper;
  std::thread starter([&] {
    // The line proves that the program has begun, from when on the child is tied to its thread.
    // exec turns the shell into sleep, so the kill hits sleep itself, and 600 s outlasts the wait
    // below.
    sleeper = lab.Spawn(lab.HostNamespace(), {"/bin/sh", "-c", "echo started; exec sleep 600"});
    EXPECT_EQ(sleeper->ReadLine(seconds(30)), "started");
  });
  starter.join();
  int exit_code = -1;
  ASSERT_TRUE(sleeper->WaitExit(seconds(60), &exit_code)) << "the child outlived the thread that started it";
  EXPECT_EQ(exit_code, 128 + SIGKILL);
}

TEST(Process, ProgramThatCannotRunEndsWith127) {
  TestLab lab(1);
  auto process = lab.Spawn(lab.HostNamespace(), {"/nonexistent/program"}, /*merge_stderr=*/true);
  int exit_code = -1;
  ASSERT_TRUE(process->WaitExit(seconds(10), &exit_code));
  EXPECT_EQ(exit_code, 127);
}

TEST(Process, SpawnOnlyIntoTheLabsOwnNamespaces) {
  TestLab lab(1);
  // An empty name must be refused here, since in SpawnOptions an empty path means the caller's own
  // namespace.
  EXPECT_THROW(lab.Spawn("", {"true"}), std::runtime_error);
  EXPECT_THROW(lab.Spawn("some-other-namespace", {"true"}), std::runtime_error);
}

}  // namespace
}  // namespace tavro::test
