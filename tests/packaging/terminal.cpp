/*
 * Runs one program in a forked child on a pseudo-terminal and keeps the test's end of it in
 * Master. ReadMore is the one reader: it appends output to Shown, and when the other end is gone
 * it closes Master and sets it to -1. WaitForAny and WaitExit call it in loops, each under its own
 * deadline, and WaitForAny searches Shown from Taken on. Type writes to the same descriptor.
 */
#include "tests/packaging/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "tests/support/eventually.h"
#include "tests/support/lab_cleanup.h"

namespace tavro::test {
namespace {

using Clock = std::chrono::steady_clock;

// In the child between fork and exec: system calls only.
[[noreturn]] void ExecOnTerminal(pid_t parent, const char* terminal, const char* path, char* const* argv) {
  // The death signal covers only a parent that dies after this call; the getppid check catches one
  // that died before it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  // Only a session leader can take a controlling terminal with TIOCSCTTY, so setsid comes first.
  if (setsid() < 0) _exit(126);
  const int fd = open(terminal, O_RDWR);
  if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) _exit(126);
  dup2(fd, STDIN_FILENO);
  dup2(fd, STDOUT_FILENO);
  dup2(fd, STDERR_FILENO);
  if (fd > STDERR_FILENO) close(fd);
  // exec keeps the signal mask, so a signal blocked in the test would stay blocked in the program.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(path, argv);
  _exit(127);
}

}  // namespace

Terminal::Terminal(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  std::string path = argv[0];
  if (path.find('/') == std::string::npos) path = FindInPath(path);
  if (path.empty()) throw std::runtime_error("program not found: " + argv[0]);
  // Built before the fork, as the child must not allocate; the pointers borrow the strings of
  // argv.
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) {
    if (Master >= 0) close(Master);
    throw std::runtime_error("no pseudo-terminal");
  }
  char terminal[128];
  if (ptsname_r(Master, terminal, sizeof terminal) != 0) {
    close(Master);
    throw std::runtime_error("no pseudo-terminal name");
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) ExecOnTerminal(parent, terminal, path.c_str(), arguments.data());
  if (pid < 0) {
    close(Master);
    throw std::runtime_error("fork failed");
  }
  RecordChild(pid);
  Child = std::make_shared<ChildRecord>(pid);
}

Terminal::~Terminal() {
  Child->KillAndReap();
  if (Master >= 0) close(Master);
}

bool Terminal::ReadMore(std::chrono::milliseconds limit) {
  if (Master < 0) return false;
  pollfd poll_fd{Master, POLLIN, 0};
  const int ready = poll(&poll_fd, 1, static_cast<int>(limit.count()));
  if (ready < 0 && errno == EINTR) return true;
  // True means that the terminal is still open, not that anything was read; callers watch the time
  // themselves.
  if (ready <= 0) return true;
  char buffer[4096];
  const ssize_t size = read(Master, buffer, sizeof buffer);
  if (size > 0) {
    Shown.append(buffer, static_cast<std::size_t>(size));
    return true;
  }
  if (size < 0 && errno == EINTR) return true;
  // EIO: the last program that had the terminal open has closed it.
  close(Master);
  Master = -1;
  return false;
}

std::optional<std::size_t> Terminal::WaitForAny(const std::vector<std::string>& texts,
                                                std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    std::optional<std::size_t> first;
    std::size_t first_at = std::string::npos;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // A missing text gives npos, the largest value, and so is never below first_at. With
      // "Password: ok" shown and the texts "ok" and "Password", the positions are 10 and 0: index
      // 1 wins and Taken moves on by 8. On a tie the lower index wins.
      const std::size_t at = Shown.find(texts[i], Taken);
      if (at < first_at) {
        first = i;
        first_at = at;
      }
    }
    if (first) {
      Taken = first_at + texts[*first].size();
      return first;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !ReadMore(left)) return std::nullopt;
  }
}

void Terminal::Type(const std::string& line) {
  const std::string keys = line + "\r";
  if (Master < 0 || write(Master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    throw std::runtime_error("cannot type on the terminal");
  }
}

bool Terminal::WaitExit(std::chrono::milliseconds limit, int* exit_code) {
  const auto deadline = Clock::now() + limit;
  const auto left = [&] {
    // Not below zero, because poll takes a negative time-out as no limit.
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  };
  // The program's end closes the terminal, unless a child of it keeps it open.
  while (ReadMore(left())) {
    // A program that keeps writing would otherwise hold the loop past its deadline.
    if (Clock::now() >= deadline) return false;
  }
  // The terminal can close shortly before the program can be reaped, so this asks repeatedly, and
  // at least once even with no time left.
  if (!EventuallyHolds([&] { return Child->TryReap(); }, left(), std::chrono::milliseconds(5))) return false;
  if (exit_code != nullptr) *exit_code = Child->ExitCode().value_or(-1);
  return true;
}

}  // namespace tavro::test
