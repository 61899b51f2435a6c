/*
 * Builds the lab by running `ip` commands one after another, and keeps the names of the namespaces
 * so that they can be taken down again. The constructor settles the names, then Build lays out the
 * bridge, the host and the local sockets and, when there are routed sockets, the router and its
 * subnet. Code gets into a namespace in two ways: a thread switches itself with setns, or Spawn
 * starts a program there. Teardown has an order: the entered thread goes back, the children are
 * killed, then the namespaces are removed.
 */
#include "tests/support/test_lab.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/lab_cleanup.h"

namespace tavro::test {
namespace {

constexpr const char* kLanInterface = "lan0";
constexpr const char* kLanBridge = "br0";
constexpr const char* kRoutedBridge = "br1";  // the routed subnet's
constexpr int kHostOctet = 1;
constexpr int kFirstSocketOctet = 10;
constexpr int kRouterLanOctet = 254;   // the router on the host's subnet
constexpr int kRouterRoutedOctet = 1;  // the router on the routed subnet

std::atomic<int> LabNumber{0};

std::string NamespacePath(const std::string& name) { return kNamespaceFolder + name; }

// The caller closes the descriptor. O_CLOEXEC keeps it from leaking into programs started
// meanwhile.
int OpenNamespace(const std::string& name) {
  const int fd = open(NamespacePath(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("no network namespace " + name);
  return fd;
}

void Ip(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  RunCommand(argv);
}

}  // namespace

TestLab::TestLab(int socket_count) : TestLab(socket_count, 0) {}

TestLab::TestLab(int socket_count, int routed_socket_count) : LocalSocketCount(socket_count) {
  if (socket_count < 0 || routed_socket_count < 0 || socket_count + routed_socket_count < 1 ||
      socket_count > 200 || routed_socket_count > 200) {
    throw std::runtime_error("a lab has 1 to 200 sockets on each subnet");
  }
  // The handlers have to be in place before the first namespace is made.
  InstallInterruptCleanup();
  RemoveStaleLabs();
  const int number = LabNumber++;
  Base = kLabPrefix + std::to_string(getpid()) + "-" + std::to_string(number);
  // Stays within 1 to 250: lab 0 gets 1, lab 249 gets 250 and lab 250 gets 1 again. Two labs with
  // the same number do not clash, since their addresses live in separate namespaces.
  Subnet = 1 + number % 250;
  Bridge = Base + "-lan";
  Host = Base + "-host";
  for (int i = 0; i < socket_count; ++i) Sockets.push_back(Base + "-s" + std::to_string(i));
  for (int i = 0; i < routed_socket_count; ++i) Sockets.push_back(Base + "-r" + std::to_string(i));
  if (routed_socket_count > 0) Router = Base + "-router";
  try {
    Build();
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so a half-built lab is
    // removed here.
    Remove();
    throw;
  }
}

TestLab::~TestLab() {
  if (ReturnFd >= 0) {
    // setns moves just the calling thread. If another thread destroys the lab, the one that
    // entered the host stays there, and this one must not be moved.
    if (std::this_thread::get_id() == EnteredThread) setns(ReturnFd, CLONE_NEWNET);
    close(ReturnFd);
  }
  {
    std::lock_guard<std::mutex> lock(ChildLock);
    // A running process keeps its network namespace alive even after the name is gone, so the
    // children end before Remove.
    for (const auto& child : Children) child->KillAndReap();
  }
  Remove();
}

void TestLab::Build() {
  CreateNamespace(Bridge);
  CreateNamespace(Host);
  for (const std::string& socket : Sockets) CreateNamespace(socket);
  Ip({"-n", Bridge, "link", "add", kLanBridge, "type", "bridge"});
  Ip({"-n", Bridge, "link", "set", kLanBridge, "up"});
  Connect(Host, kLanBridge, "p0", HostAddress());
  for (int i = 0; i < LocalSocketCount; ++i) {
    // Port p0 is the host's, so socket 0 sits on p1 with last octet 10, socket 1 on p2 with 11.
    Connect(Sockets[i], kLanBridge, "p" + std::to_string(i + 1), SocketAddress(i));
  }
  // Without a route for it, 255.255.255.255 would not leave the host.
  Ip({"-n", Host, "route", "add", "default", "dev", kLanInterface});
  if (!Router.empty()) BuildRouter();
}

// The router has an interface on each subnet and forwards between them;
// each side's route to the other goes through it. The kernel never forwards
// 255.255.255.255, nor, unless told to, a subnet's broadcast address.
void TestLab::BuildRouter() {
  CreateNamespace(Router);
  Ip({"-n", Bridge, "link", "add", kRoutedBridge, "type", "bridge"});
  Ip({"-n", Bridge, "link", "set", kRoutedBridge, "up"});
  Connect(Router, kLanBridge, "pr", LanAddress(kRouterLanOctet));
  // Connect names the far end lan0, a name the router already uses on the host's subnet, so its
  // second interface is made by hand as far0.
  Ip({"-n", Bridge, "link", "add", "qr", "type", "veth", "peer", "name", "far0", "netns", Router});
  Ip({"-n", Bridge, "link", "set", "qr", "master", kRoutedBridge, "up"});
  Ip({"-n", Router, "addr", "add", RoutedAddress(kRouterRoutedOctet) + "/24", "brd", "+", "dev", "far0"});
  Ip({"-n", Router, "link", "set", "far0", "up"});
  // Forwarding is a setting of the network namespace, so running sysctl inside the router leaves
  // the machine's own setting alone.
  RunCommand({"ip", "netns", "exec", Router, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1"});
  for (int i = LocalSocketCount; i < SocketCount(); ++i) {
    // Ports and addresses count from the first routed socket: with two local sockets, socket 3
    // gets port q1 and last octet 11.
    Connect(Sockets[i], kRoutedBridge, "q" + std::to_string(i - LocalSocketCount), SocketAddress(i));
    // Must follow Connect: the kernel refuses a gateway it cannot reach through an address already
    // set.
    Ip({"-n", Sockets[i], "route", "add", "default", "via", RoutedAddress(kRouterRoutedOctet)});
  }
  // This /24 is more specific than the host's default route and so wins over it. Without it the
  // host would look for routed sockets directly on its own LAN.
  Ip({"-n", Host, "route", "add", RoutedAddress(0) + "/24", "via", LanAddress(kRouterLanOctet)});
}

void TestLab::CreateNamespace(const std::string& name) {
  RecordNamespace(name);  // before it exists, so an interrupt cannot miss it
  // Noted before `ip` runs, so that Remove also covers a namespace whose setup failed halfway.
  Created.push_back(name);
  Ip({"netns", "add", name});
  Ip({"-n", name, "link", "set", "lo", "up"});
}

void TestLab::Connect(const std::string& name, const std::string& bridge, const std::string& port,
                      const std::string& address) {
  Ip({"-n", Bridge, "link", "add", port, "type", "veth", "peer", "name", kLanInterface, "netns", name});
  Ip({"-n", Bridge, "link", "set", port, "master", bridge, "up"});
  Ip({"-n", name, "addr", "add", address + "/24", "brd", "+", "dev", kLanInterface});
  Ip({"-n", name, "link", "set", kLanInterface, "up"});
}

void TestLab::Remove() {
  for (const std::string& name : Created) RemoveNamespace(name);
  Created.clear();
}

// A negative index turns into a huge unsigned value, so at() throws std::out_of_range for it as
// well.
std::string TestLab::SocketNamespace(int index) const { return Sockets.at(static_cast<std::size_t>(index)); }

std::string TestLab::HostAddress() const { return LanAddress(kHostOctet); }

std::string TestLab::SocketAddress(int index) const {
  if (index < 0 || index >= SocketCount()) throw std::out_of_range("no socket " + std::to_string(index));
  if (Routed(index)) return RoutedAddress(kFirstSocketOctet + index - LocalSocketCount);
  return LanAddress(kFirstSocketOctet + index);
}

std::string TestLab::LanAddress(int last_octet) const {
  return "10.213." + std::to_string(Subnet) + "." + std::to_string(last_octet);
}

std::string TestLab::RoutedAddress(int last_octet) const {
  return "10.214." + std::to_string(Subnet) + "." + std::to_string(last_octet);
}

void TestLab::EnterHost() {
  // A repeated call keeps the first descriptor, which is the way back to the original namespace;
  // opening it anew would record the host's. The path names the thread, not the process, because
  // threads can be in different namespaces.
  if (ReturnFd < 0) {
    ReturnFd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (ReturnFd < 0) throw std::runtime_error("cannot open the thread's network namespace");
    EnteredThread = std::this_thread::get_id();
  }
  const int fd = OpenNamespace(Host);
  const int result = setns(fd, CLONE_NEWNET);
  close(fd);
  if (result != 0) throw std::runtime_error("cannot enter namespace " + Host);
}

std::thread TestLab::RunInHost(std::function<void()> body) const { return RunInNamespace(Host, std::move(body)); }

std::thread TestLab::RunInNamespace(const std::string& name, std::function<void()> body) const {
  // Opened on the calling thread, so that a missing namespace throws to the caller; an exception
  // leaving the new thread would end the program. The lambda owns the descriptor and copies the
  // name, so it does not refer to the lab.
  const int fd = OpenNamespace(name);
  return std::thread([fd, name, body = std::move(body)] {
    const int result = setns(fd, CLONE_NEWNET);
    close(fd);
    if (result != 0) {
      // Running the body elsewhere could send into the machine's network.
      std::fprintf(stderr, "cannot enter namespace %s\n", name.c_str());
      std::abort();
    }
    body();
  });
}

std::unique_ptr<Process> TestLab::Spawn(const std::string& name, const std::vector<std::string>& argv,
                                        bool merge_stderr, bool output_full) {
  // The trailing dash matters: "tavrolab-77-1-" does not match lab 10's "tavrolab-77-10-host". An
  // empty name, which to Process::Start means the caller's own namespace, is refused here too.
  if (name.rfind(Base + "-", 0) != 0) throw std::runtime_error(name + " is not a namespace of this lab");
  auto process = Process::Start(
      argv, SpawnOptions{.NamespacePath = NamespacePath(name), .MergeStderr = merge_stderr, .OutputFull = output_full});
  std::lock_guard<std::mutex> lock(ChildLock);
  // The record is shared, so the lab can still end the child whatever becomes of the Process
  // object, and does not signal a pid already reaped.
  Children.push_back(process->Record());
  return process;
}

}  // namespace tavro::test
