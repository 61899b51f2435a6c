// A private LAN for end-to-end tests, made of network namespaces: one "host"
// namespace for TavroCtl and one namespace per simulated socket, joined by
// veth pairs to a bridge that lives in a namespace of its own. Nothing is
// created in the machine's own namespace, and the addresses (10.213.<n>.0/24)
// exist only inside the lab. The host has a default route on its LAN
// interface, so 255.255.255.255 sent from the host reaches every socket.
//
// A lab may also have routed sockets: a second subnet (10.214.<n>.0/24) on a
// bridge of its own, behind a router namespace that forwards between the two
// subnets, as a router between a LAN and a VLAN does. The host reaches the
// routed sockets' addresses through the router, and they answer the host
// through it; no broadcast crosses the router.
//
// Names are "tavrolab-<pid>-<number>-<role>", unique per run. The destructor
// kills every process started through the lab and removes the namespaces;
// SIGINT, SIGTERM, SIGHUP and SIGABRT do the same; and every new lab first
// removes labs whose creating process is gone.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace tavro::test {

class TestLab {
 public:
  // Builds the lab. Throws std::runtime_error (with the failing command's
  // output) when it cannot, after removing what it had made.
  explicit TestLab(int socket_count = 1);
  // A lab with `socket_count` sockets on the host's subnet and
  // `routed_socket_count` more behind the router; the routed ones come after
  // the others in the numbering of sockets.
  TestLab(int socket_count, int routed_socket_count);
  // Must run on a thread that may leave the host namespace: the thread that
  // called EnterHost is taken back to its own namespace first.
  ~TestLab();

  TestLab(const TestLab&) = delete;
  TestLab& operator=(const TestLab&) = delete;

  // Every socket, routed ones included.
  int SocketCount() const { return static_cast<int>(Sockets.size()); }
  // True for a socket behind the router.
  bool Routed(int index) const { return index >= LocalSocketCount && index < SocketCount(); }
  const std::string& HostNamespace() const { return Host; }
  std::string SocketNamespace(int index) const;
  std::string HostAddress() const;             // dotted IPv4 of the host
  std::string SocketAddress(int index) const;  // dotted IPv4 of socket `index`

  // Moves the calling thread into the host namespace; threads it creates
  // afterwards start there too. Call it before the threads that must send
  // (such as a device worker's) are created. The destructor takes the thread
  // back to where it was.
  void EnterHost();
  // A thread that runs `body` inside the host namespace, or inside `name`.
  std::thread RunInHost(std::function<void()> body) const;
  std::thread RunInNamespace(const std::string& name, std::function<void()> body) const;

  // Starts argv inside the namespace `name` (HostNamespace() or a
  // SocketNamespace), its standard output piped (and standard error too when
  // `merge_stderr`; the pipe starts full with `output_full`). The lab kills
  // it at the latest when it ends.
  std::unique_ptr<Process> Spawn(const std::string& name, const std::vector<std::string>& argv,
                                 bool merge_stderr = false, bool output_full = false);

 private:
  void Build();
  void BuildRouter();
  void CreateNamespace(const std::string& name);
  // A veth pair from `bridge` (a bridge of the lab's bridge namespace, where
  // its end is `port`) to namespace `name`, whose end is the LAN interface
  // with `address`.
  void Connect(const std::string& name, const std::string& bridge, const std::string& port, const std::string& address);
  void Remove();
  std::string LanAddress(int last_octet) const;     // 10.213.<Subnet>.<last_octet>
  std::string RoutedAddress(int last_octet) const;  // 10.214.<Subnet>.<last_octet>

  std::string Base;                      // "tavrolab-<pid>-<number>"
  int Subnet = 0;                        // the <n> of 10.213.<n>.0/24
  std::string Bridge;                    // namespace of the bridge
  std::string Host;                      // namespace of TavroCtl
  std::string Router;                    // namespace of the router; empty without routed sockets
  int LocalSocketCount = 0;              // sockets on the host's subnet: the first ones
  std::vector<std::string> Sockets;      // one namespace per socket
  std::vector<std::string> Created;      // namespaces that exist, to remove
  std::mutex ChildLock;                  // guards Children
  std::vector<std::shared_ptr<ChildRecord>> Children;  // every process spawned here
  int ReturnFd = -1;                     // namespace of the thread that entered the host
  std::thread::id EnteredThread;
};

// Paths of the built programs, set by CMake. A test that runs TavroCtl adds
// a dependency on its target; the simulator is built before any lab test.
inline constexpr const char* kSimulatorPath = S20SIM_PATH;
inline constexpr const char* kTavroCtlPath = TAVRO_CTL_PATH;

}  // namespace tavro::test
