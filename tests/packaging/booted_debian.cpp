#include "tests/packaging/booted_debian.h"

#include <signal.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/lab_cleanup.h"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a boot and a power-off may take on a busy machine; both take a
// few seconds when the machine is idle.
constexpr auto kBootLimit = std::chrono::minutes(3);
constexpr auto kPowerOffLimit = std::chrono::minutes(1);

// The child of `parent` that is the first process of a pid namespace of its
// own ("NSpid: <pid here> 1"), or 0 when there is none yet.
int NamespaceInitChildOf(int parent) {
  const fs::path tasks = "/proc/" + std::to_string(parent) + "/task";
  std::error_code error;
  for (const fs::directory_entry& task : fs::directory_iterator(tasks, error)) {
    std::ifstream children(task.path() / "children");
    for (int child = 0; children >> child;) {
      std::ifstream status("/proc/" + std::to_string(child) + "/status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("NSpid:", 0) == 0 && line.size() > 2 && line.compare(line.size() - 2, 2, "\t1") == 0) {
          return child;
        }
      }
    }
  }
  return 0;
}

}  // namespace

fs::path DebianRoot() {
  const CommandResult made = RunToEnd({TAVRO_DEBIAN_ROOT_SCRIPT}, std::chrono::minutes(20));
  if (made.ExitCode != 0 || made.Lines.empty()) throw std::runtime_error("no Debian root: " + made.Text());
  return made.Lines.back();
}

BootedDebian::BootedDebian(TestLab& lab, const fs::path& root, const fs::path& shared)
    : Machine(lab.HostNamespace()), Console(fs::temp_directory_path() / (lab.HostNamespace() + "-console.log")) {
  if (!fs::is_directory(root / "usr/lib/systemd")) throw std::runtime_error("no systemd in " + root.string());
  // The console's output goes to a file: nobody reads it unless a boot fails,
  // and a full pipe would stop the system at its next console line.
  Container = lab.Spawn(lab.HostNamespace(),
                        {"/bin/sh", "-c", "exec systemd-nspawn \"$@\" >\"$0\" 2>&1", Console.string(),
                         // No unit or machine registration: the machine's
                         // own init need not be systemd.
                         "--boot", "--register=no", "--keep-unit", "--quiet",
                         "--volatile=overlay", "--console=read-only", "--machine=" + Machine,
                         "--network-namespace-path=" + std::string(kNamespaceFolder) + lab.HostNamespace(),
                         "--bind-ro=" + shared.string() + ":" + kSharedFolder, "--directory=" + root.string()});
  try {
    WaitForInit();
    WaitForBoot();
  } catch (...) {
    PowerOff();
    throw;
  }
}

BootedDebian::~BootedDebian() {
  PowerOff();
  fs::remove(Console);
}

void BootedDebian::WaitForInit() {
  const auto deadline = Clock::now() + kBootLimit;
  while ((Init = NamespaceInitChildOf(Container->Pid())) == 0) {
    if (!Container->Running() || Clock::now() > deadline) {
      throw std::runtime_error("the container did not start:\n" + ConsoleTail());
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // Killing the container's init ends everything inside: an interrupted test
  // does so, as it kills its own children.
  RecordChild(Init);
}

void BootedDebian::WaitForBoot() {
  const auto deadline = Clock::now() + kBootLimit;
  for (;;) {
    // Waits for the boot once systemd answers; until then it says "offline"
    // or cannot be reached at all.
    const CommandResult state = Run("systemctl is-system-running --wait", std::chrono::minutes(3));
    const std::string text = state.Text();
    if (text == "running\n" || text == "degraded\n") return;
    if (!Container->Running() || Clock::now() > deadline) {
      throw std::runtime_error("the system did not boot (" + text + "):\n" + ConsoleTail());
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

void BootedDebian::PowerOff() {
  if (Init != 0) kill(Init, SIGRTMIN + 4);  // systemd's request to power off
  int exit_code = 0;
  if (!Container->WaitExit(kPowerOffLimit, &exit_code)) {
    if (Init != 0) kill(Init, SIGKILL);
    Container->Kill();
    Container->WaitExit(kPowerOffLimit, &exit_code);
    // What systemd-nspawn removes when it ends in order.
    std::error_code ignored;
    fs::remove("/run/systemd/nspawn/propagate/" + Machine, ignored);
  }
  if (Init != 0) ForgetChild(Init);
  Init = 0;
}

CommandResult BootedDebian::Run(const std::string& script, std::chrono::milliseconds timeout) const {
  return RunToEnd(Command(script), timeout);
}

std::vector<std::string> BootedDebian::Command(const std::string& script) const {
  return {"nsenter", "--target", std::to_string(Init), "--mount", "--uts", "--ipc", "--net", "--pid",
          "--cgroup", "--root", "--wd", "--", "/usr/bin/env", "-i",
          "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8",
          "DEBIAN_FRONTEND=noninteractive", "SYSTEMD_COLORS=0", "TERM=xterm", "/bin/sh", "-c", script};
}

std::string BootedDebian::ConsoleTail() const {
  constexpr std::size_t kLines = 40;
  std::ifstream in(Console);
  std::deque<std::string> last;
  for (std::string line; std::getline(in, line);) {
    last.push_back(line);
    if (last.size() > kLines) last.pop_front();
  }
  std::ostringstream text;
  for (const std::string& line : last) text << line << "\n";
  return text.str();
}

}  // namespace tavro::test
