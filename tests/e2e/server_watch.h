// Watching the real program from outside while tests load it: whether it
// serves, what /proc says of its memory, threads and limits, and whether a
// sanitizer has reported anything in its output.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/proc_status.h"
#include "tests/support/process.h"
#include "tests/support/test_lab.h"

namespace tavro::test {

// A sanitized child that finds a fault ends with this code (the test program
// sets the sanitizers' options for its children before main runs), so a
// report can never pass as a clean run.
inline constexpr int kSanitizerExitCode = 66;

// True when this test program, and so the program under test built with it,
// carries a sanitizer: their allocators keep freed memory, so resident memory
// says nothing about leaks there.
bool BuiltWithSanitizer();

// Polls GET / on 127.0.0.1:`port` in the lab's host namespace until it is
// answered; false when that does not happen within `timeout`.
bool WaitUntilServing(const TestLab& lab, int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The soft and hard "Max open files" of /proc/<pid>/limits, as written there
// ("1024", "unlimited"); empty texts when unreadable.
struct OpenFileLimits {
  std::string Soft;
  std::string Hard;
};
OpenFileLimits ReadOpenFileLimits(int pid);

// Waits until the thread count of `pid` has stayed the same for `quiet` and
// returns it; nullopt when the process is gone or it never settles within
// `timeout`.
std::optional<std::int64_t> SettledThreadCount(int pid, std::chrono::milliseconds quiet = std::chrono::seconds(2),
                                               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Waits until no UDP socket in the network namespace of `pid` is bound to
// `port`, as /proc/<pid>/net/udp and udp6 list them; false when one still
// is after `timeout`.
bool WaitUntilUdpPortFree(int pid, int port, std::chrono::milliseconds timeout);

// The number of open descriptors of `pid`; nullopt once it is gone.
std::optional<std::int64_t> OpenDescriptors(int pid);

// One figure of a process, read afresh on each call (StatusField or
// OpenDescriptors, say); nullopt once the process is gone.
using ProcessFigure = std::function<std::optional<std::int64_t>()>;

// Waits until `read` gives at most, or at least, `limit`, reading it every
// 100 ms; returns the last value read (nullopt once the process is gone).
std::optional<std::int64_t> WaitUntilAtMost(const ProcessFigure& read, std::int64_t limit,
                                            std::chrono::milliseconds timeout);
std::optional<std::int64_t> WaitUntilAtLeast(const ProcessFigure& read, std::int64_t limit,
                                             std::chrono::milliseconds timeout);

// Runs `start` with this process's soft limit of open files lowered to
// `soft`, so that the child it starts inherits that limit (the usual default
// of login sessions and service managers); restores the limit afterwards.
std::unique_ptr<Process> StartWithSoftFileLimit(std::uint64_t soft,
                                                const std::function<std::unique_ptr<Process>()>& start);

// Sets both limits of open files of the running process `pid` to `limit`.
// Throws std::runtime_error when the system refuses.
void LimitOpenFiles(int pid, std::uint64_t limit);

// The lines among `lines` that a sanitizer wrote.
std::vector<std::string> SanitizerLines(const std::vector<std::string>& lines);

// Adds a test failure when `program` has ended or has written a sanitizer
// report; the report and the rest of its output go into the message.
void ExpectAliveAndClean(Process& program);

// Adds a test failure when a finished run did not end by itself, ended with
// the sanitizers' exit code or with any other code than 0.
void ExpectCleanEnd(bool ended, int exit_code, const std::vector<std::string>& output);

}  // namespace tavro::test
