#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tests/support/lab_cleanup.h"

namespace tavro::test {
namespace {

using Clock = std::chrono::steady_clock;

// Follows the shell's convention: a child killed by SIGKILL, which is 9, gives 137.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The full path of a program: as given when it names a path, else found in
// PATH or the sbin folders (where "ip" lives).
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = FindInPath(name);
  if (path.empty()) throw std::runtime_error("program not found: " + name);
  return path;
}

// Children are started with posix_spawn, not fork: a fork copies the test
// process's page tables and turns each of its pages copy-on-write, which the
// test then pays for in page faults while the child starts, dearly so in the
// sanitizer builds, whose processes are large. A spawned child starts in the
// network namespace of the thread that spawns it, so that thread visits the
// child's namespace for the call; and setpriv gives the child its
// parent-death signal before the program itself starts.

// The calling thread in another network namespace while this lives.
class NamespaceVisit {
 public:
  explicit NamespaceVisit(int namespace_fd) {
    if (namespace_fd < 0) return;
    Return = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (Return < 0) throw std::runtime_error("cannot open the thread's network namespace");
    if (setns(namespace_fd, CLONE_NEWNET) != 0) {
      close(Return);
      throw std::runtime_error("cannot enter the child's network namespace");
    }
  }
  ~NamespaceVisit() {
    if (Return < 0) return;
    if (setns(Return, CLONE_NEWNET) != 0) {
      // Whatever the thread did next would happen in the wrong network.
      std::fprintf(stderr, "cannot return to the thread's network namespace\n");
      std::abort();
    }
    close(Return);
  }
  NamespaceVisit(const NamespaceVisit&) = delete;
  NamespaceVisit& operator=(const NamespaceVisit&) = delete;

 private:
  int Return = -1;
};

// What posix_spawn does in the child before the program starts: standard
// input from /dev/null, standard output (and error) into the pipe, no signal
// blocked.
class SpawnSetup {
 public:
  SpawnSetup(int output_fd, bool merge_stderr) {
    posix_spawn_file_actions_init(&Actions);
    posix_spawnattr_init(&Attributes);
    sigset_t none;
    sigemptyset(&none);
    if (posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_adddup2(&Actions, output_fd, STDOUT_FILENO) != 0 ||
        (merge_stderr && posix_spawn_file_actions_adddup2(&Actions, output_fd, STDERR_FILENO) != 0) ||
        posix_spawnattr_setsigmask(&Attributes, &none) != 0 ||
        posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK) != 0) {
      Release();
      throw std::runtime_error("cannot prepare the child's start");
    }
  }
  ~SpawnSetup() { Release(); }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* FileActions() const { return &Actions; }
  const posix_spawnattr_t* Attrs() const { return &Attributes; }

 private:
  void Release() {
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attributes);
  }
  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attributes;
};

// `argv` behind setpriv, which sets the parent-death signal and then runs it.
std::vector<std::string> WithDeathSignal(const std::string& path, const std::vector<std::string>& argv) {
  static const std::string setpriv = FindProgram("setpriv");
  std::vector<std::string> wrapped = {setpriv, "--pdeathsig", "KILL", "--", path};
  wrapped.insert(wrapped.end(), argv.begin() + 1, argv.end());
  return wrapped;
}

// Fills the pipe whose write end is `write_fd` to the brim, at its smallest
// size, so that the next write waits for a reader. The write end stays
// blocking, as the child gets it.
bool FillPipe(int write_fd) {
  fcntl(write_fd, F_SETPIPE_SZ, 4096);  // best effort: a larger pipe only takes longer to fill
  const int flags = fcntl(write_fd, F_GETFL);
  if (flags < 0 || fcntl(write_fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  const std::string filler(4096, '#');
  // Writes until one fails. The filler stays in the pipe, so a reader gets the '#' characters
  // ahead of the child's output.
  while (write(write_fd, filler.data(), filler.size()) > 0) {
  }
  // Read before the next fcntl can change errno. EAGAIN means the pipe is full; another error
  // means the filling failed.
  const bool full = errno == EAGAIN;
  // The old flags go back even when the filling failed. They belong to the open pipe end, which
  // the child shares.
  return fcntl(write_fd, F_SETFL, flags) == 0 && full;
}

}  // namespace

ChildRecord::ChildRecord(int pid) : ChildPid(pid) {}

bool ChildRecord::TryReap() {
  std::lock_guard<std::mutex> lock(ChildLock);
  if (Reaped) return true;
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child still runs; that and an error both count as not
  // reaped.
  if (waitpid(ChildPid, &status, WNOHANG) != ChildPid) return false;
  MarkReaped(status);
  return true;
}

void ChildRecord::Signal(int signal) {
  std::lock_guard<std::mutex> lock(ChildLock);
  // Until it is reaped, an ended child keeps its pid, so the signal cannot reach a new process
  // with the same number. The lock keeps another thread from reaping in between.
  if (!Reaped) kill(ChildPid, signal);
}

void ChildRecord::KillAndReap() {
  std::lock_guard<std::mutex> lock(ChildLock);
  if (Reaped) return;
  kill(ChildPid, SIGKILL);
  int status = 0;
  // Waits without a limit, which SIGKILL makes short as a rule, and starts again when a signal
  // interrupts the wait.
  while (waitpid(ChildPid, &status, 0) < 0 && errno == EINTR) {
  }
  MarkReaped(status);
}

std::optional<int> ChildRecord::ExitCode() {
  std::lock_guard<std::mutex> lock(ChildLock);
  if (!Reaped) return std::nullopt;
  return ExitCodeOf(Status);
}

// Called with ChildLock held. Forgetting the pid keeps the signal handler from killing a later
// process that was given the same number.
void ChildRecord::MarkReaped(int status) {
  Reaped = true;
  Status = status;
  ForgetChild(ChildPid);
}

std::unique_ptr<Process> Process::Start(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  const std::vector<std::string> wrapped = WithDeathSignal(FindProgram(argv[0]), argv);
  std::vector<char*> arguments;
  for (const std::string& argument : wrapped) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  int namespace_fd = -1;
  if (!options.NamespacePath.empty()) {
    namespace_fd = open(options.NamespacePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (namespace_fd < 0) throw std::runtime_error("no namespace " + options.NamespacePath);
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    if (namespace_fd >= 0) close(namespace_fd);
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = -1;
  int error = 0;
  try {
    if (options.OutputFull && !FillPipe(pipe_fds[1])) throw std::runtime_error("cannot fill the output pipe");
    const SpawnSetup setup(pipe_fds[1], options.MergeStderr);
    const NamespaceVisit visit(namespace_fd);
    error = posix_spawn(&pid, arguments[0], setup.FileActions(), setup.Attrs(), arguments.data(), environ);
  } catch (...) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (namespace_fd >= 0) close(namespace_fd);
    throw;
  }
  close(pipe_fds[1]);
  if (namespace_fd >= 0) close(namespace_fd);
  if (error != 0) {
    close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  }
  RecordChild(pid);
  return std::unique_ptr<Process>(new Process(std::make_shared<ChildRecord>(pid), pipe_fds[0]));
}

Process::Process(std::shared_ptr<ChildRecord> child, int output_fd) : Child(std::move(child)), OutputFd(output_fd) {}

Process::~Process() {
  Child->KillAndReap();
  if (OutputFd >= 0) close(OutputFd);
}

int Process::Pid() const { return Child->Pid(); }

// Serves complete lines from Pending first, even with no time left, and reads more only when there
// is none. A line that is still incomplete at the timeout stays in Pending for the next call. At
// the end of the output the rest is returned once as a line without its newline, and after that
// nothing.
std::optional<std::string> Process::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const auto end = Pending.find('\n'); end != std::string::npos) {
      std::string line = Pending.substr(0, end);
      Pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (OutputFd < 0) {
      if (Pending.empty()) return std::nullopt;
      return std::exchange(Pending, std::string());
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd poll_fd{OutputFd, POLLIN, 0};
    const int ready = poll(&poll_fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t size = read(OutputFd, buffer, sizeof buffer);
    if (size > 0) {
      Pending.append(buffer, static_cast<std::size_t>(size));
    } else if (size == 0 || errno != EINTR) {
      close(OutputFd);
      OutputFd = -1;
    }
  }
}

std::vector<std::string> Process::ReadAllLines(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::vector<std::string> lines;
  // One deadline covers all lines, so each call gets only the time still left. On a timeout the
  // lines read so far are returned, with no sign that more may follow.
  while (auto line = ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) {
    lines.push_back(std::move(*line));
  }
  return lines;
}

bool Process::WaitExit(std::chrono::milliseconds timeout, int* exit_code) {
  const auto deadline = Clock::now() + timeout;
  // Tries before looking at the time, so a timeout of 0 still notices a child that has already
  // ended.
  while (!Child->TryReap()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (exit_code != nullptr) *exit_code = Child->ExitCode().value_or(-1);
  return true;
}

// Closes the only read end kept here, so a child that goes on writing gets SIGPIPE or EPIPE once
// no other reader is left.
void Process::CloseOutput() {
  if (OutputFd >= 0) close(OutputFd);
  OutputFd = -1;
  Pending.clear();
}

bool Process::Running() { return !Child->TryReap(); }

void Process::Kill(int signal) { Child->Signal(signal); }

// Returns the output only for exit code 0 and throws otherwise, with the command and its output in
// the message. The output may take `timeout` and the exit another five seconds; a child still
// running then is killed as `process` is destroyed.
std::string RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  auto process = Process::Start(argv, SpawnOptions{.NamespacePath = "", .MergeStderr = true});
  std::string output;
  for (const std::string& line : process->ReadAllLines(timeout)) output += line + "\n";
  int exit_code = -1;
  const bool ended = process->WaitExit(std::chrono::seconds(5), &exit_code);
  if (ended && exit_code == 0) return output;
  std::string command;
  for (const std::string& argument : argv) command += (command.empty() ? "" : " ") + argument;
  throw std::runtime_error("\"" + command + "\" " +
                           (ended ? "failed with exit code " + std::to_string(exit_code) : std::string("hung")) +
                           (output.empty() ? "" : ": " + output));
}

std::string FindInPath(const std::string& name) {
  std::string folders = "/usr/local/sbin:/usr/sbin:/sbin";
  if (const char* path = std::getenv("PATH")) folders = std::string(path) + ":" + folders;
  std::size_t begin = 0;
  // With "/a:/b" the folders start at 0 and 3; the end of the second is 5, and the next start, 6,
  // ends the loop. An empty folder leaves just the name, looked up in the current directory.
  while (begin <= folders.size()) {
    std::size_t end = folders.find(':', begin);
    if (end == std::string::npos) end = folders.size();
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(begin, end - begin)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    begin = end + 1;
  }
  return "";
}

}  // namespace tavro::test
