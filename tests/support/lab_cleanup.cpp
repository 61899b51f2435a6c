/*
 * Keeps fixed tables of the live namespaces and child processes, and empties the machine of them
 * when a signal ends the test run. Normal code fills and clears the tables through the Record and
 * Forget functions; the handler only reads them, through atomics, because it may interrupt a
 * thread that holds RecordLock. InstallInterruptCleanup must have run for the handler to act.
 * RemoveStaleLabs covers runs that ended without cleaning up, going by the pid in each namespace's
 * name.
 */
#include "tests/support/lab_cleanup.h"

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace tavro::test {
namespace {

constexpr std::size_t kMaxNamespaces = 512;
constexpr std::size_t kMaxChildren = 512;
constexpr std::size_t kNameSize = 96;

// A fixed table that the signal handler can read: a slot's name is written
// before the slot is marked used, and read only while it is.
struct NamespaceSlot {
  std::atomic<bool> Used{false};
  char Name[kNameSize] = {};
};

std::array<NamespaceSlot, kMaxNamespaces> Namespaces;
std::array<std::atomic<int>, kMaxChildren> Children{};  // 0: free
std::mutex RecordLock;                                 // serialises writers (not the handler)

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGABRT};
struct sigaction PreviousActions[sizeof kCleanupSignals / sizeof kCleanupSignals[0]];

// Builds kNamespaceFolder + name into `path` without allocating.
void NamespacePath(const char* name, char (&path)[kNameSize + 16]) {
  std::size_t length = 0;
  for (const char* p = kNamespaceFolder; *p != '\0'; ++p) path[length++] = *p;
  for (const char* p = name; *p != '\0' && length + 1 < sizeof path; ++p) path[length++] = *p;
  path[length] = '\0';
}

// Async-signal-safe: system calls only.
void RemoveNamespacePath(const char* name) {
  char path[kNameSize + 16];
  NamespacePath(name, path);
  // The name is a mount on a plain file: the mount is detached first, even if busy, and then the
  // file can be unlinked.
  umount2(path, MNT_DETACH);
  unlink(path);
}

void CleanUpAndResignal(int signal) {
  for (auto& child : Children) {
    const int pid = child.load();
    // A free slot holds 0, and kill with pid 0 would signal the test's own process group.
    if (pid > 0) kill(pid, SIGKILL);
  }
  for (auto& slot : Namespaces) {
    if (slot.Used.load(std::memory_order_acquire)) RemoveNamespacePath(slot.Name);
  }
  for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
    // The previous action must be back before raise, or this handler would run again for the same
    // signal.
    if (kCleanupSignals[i] == signal) sigaction(signal, &PreviousActions[i], nullptr);
  }
  raise(signal);  // delivered with the previous action once this handler returns
}

// The pid in a lab namespace's name, or 0 when the name is not a lab's.
pid_t CreatorOf(const char* name) {
  const std::size_t prefix_length = std::strlen(kLabPrefix);
  if (std::strncmp(name, kLabPrefix, prefix_length) != 0) return 0;
  pid_t pid = 0;
  const char* p = name + prefix_length;
  for (; *p >= '0' && *p <= '9'; ++p) pid = pid * 10 + (*p - '0');
  return *p == '-' ? pid : 0;
}

}  // namespace

void RecordNamespace(const std::string& name) {
  std::lock_guard<std::mutex> lock(RecordLock);
  for (auto& slot : Namespaces) {
    if (slot.Used.load()) continue;
    // At most 95 characters are copied, so the last byte stays the zero it was initialised with.
    std::strncpy(slot.Name, name.c_str(), kNameSize - 1);
    // The release store pairs with the handler's acquire load: a handler that sees Used also sees
    // the whole name.
    slot.Used.store(true, std::memory_order_release);
    return;
  }
}

void ForgetNamespace(const std::string& name) {
  std::lock_guard<std::mutex> lock(RecordLock);
  for (auto& slot : Namespaces) {
    if (slot.Used.load() && name == slot.Name) slot.Used.store(false);
  }
}

void RecordChild(int pid) {
  for (auto& child : Children) {
    // Set anew for each slot, because a failed exchange overwrites it with the pid found there.
    int free = 0;
    if (child.compare_exchange_strong(free, pid)) return;
  }
}

void ForgetChild(int pid) {
  for (auto& child : Children) {
    int expected = pid;
    if (child.compare_exchange_strong(expected, 0)) return;
  }
}

void InstallInterruptCleanup() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
      struct sigaction action {};
      action.sa_handler = CleanUpAndResignal;
      sigemptyset(&action.sa_mask);
      sigaction(kCleanupSignals[i], &action, &PreviousActions[i]);
    }
  });
}

void RemoveNamespace(const std::string& name) {
  // Removed before it is forgotten: a signal in between only repeats the removal, while the other
  // order could leave the namespace behind.
  RemoveNamespacePath(name.c_str());
  ForgetNamespace(name);
}

void RemoveStaleLabs() {
  DIR* folder = opendir(kNamespaceFolder);
  if (folder == nullptr) return;
  while (const dirent* entry = readdir(folder)) {
    const pid_t creator = CreatorOf(entry->d_name);
    // Signal 0 sends nothing and only asks whether the pid exists. Only ESRCH counts as gone;
    // EPERM means a live process of another user, whose lab stays.
    if (creator > 0 && kill(creator, 0) != 0 && errno == ESRCH) RemoveNamespacePath(entry->d_name);
  }
  closedir(folder);
}

}  // namespace tavro::test
