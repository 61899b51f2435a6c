/*
 * Observes a running process from outside by HTTP requests, by its files under /proc and by the
 * text it prints, and changes the open-file limits it runs under. Before main, the sanitizer
 * options go into this process's environment, so a child that finds a fault exits with a code that
 * ExpectCleanEnd recognises. The waiting functions poll against a steady-clock deadline and report
 * a time-out through their return value, leaving the verdict to the test. SanitizerLines picks
 * reports out of captured output, and the two Expect functions turn such findings into test
 * failures.
 */
#include "tests/e2e/server_watch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/e2e/lab_http_client.h"

namespace tavro::test {
namespace {

using Clock = std::chrono::steady_clock;

// Appends halt_on_error and the exit code to a sanitizer's options, keeping
// whatever the caller set.
void AddHaltOption(const char* variable) {
  // With "verbosity=1" already set, the result is "verbosity=1:halt_on_error=1:exitcode=66". The
  // additions come last because a later setting of the same option overrides an earlier one.
  std::string options;
  if (const char* given = std::getenv(variable)) options = std::string(given) + ":";
  options += "halt_on_error=1:exitcode=" + std::to_string(kSanitizerExitCode);
  setenv(variable, options.c_str(), 1);
}

// Before main, while this process has a single thread: children inherit it.
[[maybe_unused]] const bool kChildrenHaltOnReports = [] {
  AddHaltOption("ASAN_OPTIONS");
  AddHaltOption("UBSAN_OPTIONS");
  AddHaltOption("TSAN_OPTIONS");
  return true;
}();

}  // namespace

bool BuiltWithSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // GCC announces a sanitizer by these macros, Clang through __has_feature. That test needs an #if
  // of its own, since a preprocessor lacking __has_feature could not parse the call. A build with
  // only the undefined-behaviour sanitizer yields false.
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

bool WaitUntilServing(const TestLab& lab, int port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    try {
      // Any status line counts as serving, an error status included. The deadline is checked only
      // between attempts, so a slow request can overrun it.
      if (!Get(lab, port, "/").StatusLine.empty()) return true;
    } catch (const std::runtime_error&) {
      // Not listening yet.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

OpenFileLimits ReadOpenFileLimits(int pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  const std::string name = "Max open files";
  while (std::getline(limits, line)) {
    if (line.rfind(name, 0) != 0) continue;
    // The name has spaces of its own, so it is cut off before splitting into words: from "Max open
    // files 1024 4096 files" the stream yields "1024", then "4096", and the unit stays unread.
    std::istringstream values(line.substr(name.size()));
    OpenFileLimits result;
    values >> result.Soft >> result.Hard;
    return result;
  }
  return {};
}

std::optional<std::int64_t> SettledThreadCount(int pid, std::chrono::milliseconds quiet,
                                               std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::optional<std::int64_t> last = StatusField(pid, "Threads");
  auto unchanged_since = Clock::now();
  while (last && Clock::now() < deadline) {
    if (Clock::now() - unchanged_since >= quiet) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::optional<std::int64_t> now = StatusField(pid, "Threads");
    // A vanished process reads as nullopt, which differs from any count; it is stored in `last`
    // and so ends the loop. A change that reverts between two samples goes unnoticed.
    if (now != last) {
      last = now;
      unchanged_since = Clock::now();
    }
  }
  return std::nullopt;
}

namespace {

// True when a line of /proc/<pid>/net/<table> has `port` as its local port.
bool UdpPortListed(int pid, const std::string& table, int port) {
  std::ifstream sockets("/proc/" + std::to_string(pid) + "/net/" + table);
  std::string line;
  std::getline(sockets, line);  // the heading
  while (std::getline(sockets, line)) {
    std::istringstream fields(line);
    std::string slot;
    std::string local;
    fields >> slot >> local;
    const auto colon = local.rfind(':');
    // The port is hexadecimal after the last colon: "0100007F:1F90" gives 0x1F90, which is 8080.
    if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port) return true;
  }
  return false;
}

}  // namespace

bool WaitUntilUdpPortFree(int pid, int port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // A table that cannot be opened lists nothing, so its port counts as free. Both tables are read
  // before the deadline is checked, so even a zero time-out gets one real look.
  while (UdpPortListed(pid, "udp", port) || UdpPortListed(pid, "udp6", port)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::optional<std::int64_t> OpenDescriptors(int pid) {
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
  if (error) return std::nullopt;
  return static_cast<std::int64_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

namespace {

// Reads `read` every 100 ms until `enough` holds for its value, the process
// has gone or `timeout` has passed; returns the last value read.
std::optional<std::int64_t> WaitUntil(const ProcessFigure& read, const std::function<bool(std::int64_t)>& enough,
                                      std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The first reading precedes any deadline check, so a zero time-out still returns a figure.
  // Callers must compare the result themselves: waiting for at most 10 while the figure stays at
  // 12 returns 12, not nullopt.
  std::optional<std::int64_t> value = read();
  while (value && !enough(*value) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    value = read();
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> WaitUntilAtMost(const ProcessFigure& read, std::int64_t limit,
                                            std::chrono::milliseconds timeout) {
  return WaitUntil(read, [limit](std::int64_t value) { return value <= limit; }, timeout);
}

std::optional<std::int64_t> WaitUntilAtLeast(const ProcessFigure& read, std::int64_t limit,
                                             std::chrono::milliseconds timeout) {
  return WaitUntil(read, [limit](std::int64_t value) { return value >= limit; }, timeout);
}

std::unique_ptr<Process> StartWithSoftFileLimit(std::uint64_t soft,
                                                const std::function<std::unique_ptr<Process>()>& start) {
  rlimit saved{};
  if (getrlimit(RLIMIT_NOFILE, &saved) != 0) throw std::runtime_error("getrlimit failed");
  rlimit lowered = saved;
  // The limit is never raised: 65536 with `soft` 1024 becomes 1024, but 512 stays 512. The hard
  // limit is left alone, so restoring the soft one needs no privilege. The change covers the whole
  // process, so other threads are under it too while `start` runs.
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, soft);
  if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) throw std::runtime_error("cannot lower the open-file limit");
  std::unique_ptr<Process> child;
  try {
    child = start();
  } catch (...) {
    // Without this, a failed start would leave the later tests under the lowered limit.
    setrlimit(RLIMIT_NOFILE, &saved);
    throw;
  }
  setrlimit(RLIMIT_NOFILE, &saved);
  return child;
}

void LimitOpenFiles(int pid, std::uint64_t limit) {
  // Descriptors already open above the new limit stay open; only opening further ones fails. An
  // unprivileged process cannot raise its hard limit again.
  const rlimit both{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  if (prlimit(pid, RLIMIT_NOFILE, &both, nullptr) != 0) throw std::runtime_error("prlimit failed");
}

std::vector<std::string> SanitizerLines(const std::vector<std::string>& lines) {
  std::vector<std::string> reports;
  for (const std::string& line : lines) {
    // The undefined-behaviour sanitizer's messages carry "runtime error:" and need not name a
    // sanitizer, hence the second pattern. Stack frames may match neither, which is why the
    // failure messages print the whole output.
    if (line.find("Sanitizer") != std::string::npos || line.find("runtime error:") != std::string::npos) {
      reports.push_back(line);
    }
  }
  return reports;
}

}  // namespace tavro::test

namespace tavro::test {
namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

void ExpectAliveAndClean(Process& program) {
  const std::vector<std::string> output = program.ReadAllLines(std::chrono::milliseconds(200));
  if (!program.Running()) {
    // Stays -1 in the message if WaitExit stores no code.
    int exit_code = -1;
    program.WaitExit(std::chrono::milliseconds(500), &exit_code);
    ADD_FAILURE() << "the program ended with exit code " << exit_code << "; its output:\n" << Joined(output);
    return;
  }
  EXPECT_TRUE(SanitizerLines(output).empty()) << Joined(output);
}

void ExpectCleanEnd(bool ended, int exit_code, const std::vector<std::string>& output) {
  EXPECT_TRUE(ended) << "the program did not end; its output:\n" << Joined(output);
  // Checked apart from the zero test so that the failure names the sanitizer; code 66 fails both
  // expectations.
  EXPECT_NE(exit_code, kSanitizerExitCode) << "a sanitizer reported:\n" << Joined(output);
  EXPECT_EQ(exit_code, 0) << Joined(output);
}

}  // namespace tavro::test
