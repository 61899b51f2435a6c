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
constexpr int kHostOctet = 1;
constexpr int kFirstSocketOctet = 10;

std::atomic<int> LabNumber{0};

std::string NamespacePath(const std::string& name) { return kNamespaceFolder + name; }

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

TestLab::TestLab(int socket_count) {
  if (socket_count < 1 || socket_count > 200) throw std::runtime_error("a lab has 1 to 200 sockets");
  InstallInterruptCleanup();
  RemoveStaleLabs();
  const int number = LabNumber++;
  Base = kLabPrefix + std::to_string(getpid()) + "-" + std::to_string(number);
  Subnet = 1 + number % 250;
  Bridge = Base + "-lan";
  Host = Base + "-host";
  for (int i = 0; i < socket_count; ++i) Sockets.push_back(Base + "-s" + std::to_string(i));
  try {
    Build();
  } catch (...) {
    Remove();
    throw;
  }
}

TestLab::~TestLab() {
  if (ReturnFd >= 0) {
    if (std::this_thread::get_id() == EnteredThread) setns(ReturnFd, CLONE_NEWNET);
    close(ReturnFd);
  }
  {
    std::lock_guard<std::mutex> lock(ChildLock);
    for (const auto& child : Children) child->KillAndReap();
  }
  Remove();
}

void TestLab::Build() {
  CreateNamespace(Bridge);
  CreateNamespace(Host);
  for (const std::string& socket : Sockets) CreateNamespace(socket);
  Ip({"-n", Bridge, "link", "add", "br0", "type", "bridge"});
  Ip({"-n", Bridge, "link", "set", "br0", "up"});
  Connect(Host, 0, HostAddress());
  for (int i = 0; i < SocketCount(); ++i) Connect(Sockets[i], i + 1, SocketAddress(i));
  // Without a route for it, 255.255.255.255 would not leave the host.
  Ip({"-n", Host, "route", "add", "default", "dev", kLanInterface});
}

void TestLab::CreateNamespace(const std::string& name) {
  RecordNamespace(name);  // before it exists, so an interrupt cannot miss it
  Created.push_back(name);
  Ip({"netns", "add", name});
  Ip({"-n", name, "link", "set", "lo", "up"});
}

// A veth pair from the bridge to namespace `name`, whose end is kLanInterface
// with `address`.
void TestLab::Connect(const std::string& name, int port_number, const std::string& address) {
  std::string port = "p";
  port += std::to_string(port_number);
  Ip({"-n", Bridge, "link", "add", port, "type", "veth", "peer", "name", kLanInterface, "netns", name});
  Ip({"-n", Bridge, "link", "set", port, "master", "br0", "up"});
  Ip({"-n", name, "addr", "add", address + "/24", "brd", "+", "dev", kLanInterface});
  Ip({"-n", name, "link", "set", kLanInterface, "up"});
}

void TestLab::Remove() {
  for (const std::string& name : Created) RemoveNamespace(name);
  Created.clear();
}

std::string TestLab::SocketNamespace(int index) const { return Sockets.at(static_cast<std::size_t>(index)); }

std::string TestLab::HostAddress() const { return LanAddress(kHostOctet); }

std::string TestLab::SocketAddress(int index) const {
  if (index < 0 || index >= SocketCount()) throw std::out_of_range("no socket " + std::to_string(index));
  return LanAddress(kFirstSocketOctet + index);
}

std::string TestLab::LanAddress(int last_octet) const {
  return "10.213." + std::to_string(Subnet) + "." + std::to_string(last_octet);
}

void TestLab::EnterHost() {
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
  if (name.rfind(Base + "-", 0) != 0) throw std::runtime_error(name + " is not a namespace of this lab");
  auto process = Process::Start(
      argv, SpawnOptions{.NamespacePath = NamespacePath(name), .MergeStderr = merge_stderr, .OutputFull = output_full});
  std::lock_guard<std::mutex> lock(ChildLock);
  Children.push_back(process->Record());
  return process;
}

}  // namespace tavro::test
