// A child process for tests: started with a piped standard output, read line
// by line with time-outs, killed and reaped at the latest by its destructor.
#pragma once

#include <csignal>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavro::test {

// What a Process and the lab that started it share about the child: whoever
// comes first reaps it, and nobody signals a pid that has been reaped.
class ChildRecord {
 public:
  explicit ChildRecord(int pid);

  int Pid() const { return ChildPid; }
  // Reaps the child if it has ended; true once it is reaped.
  bool TryReap();
  // Sends `signal` unless the child is already reaped.
  void Signal(int signal);
  // SIGKILL and reap, unless already reaped.
  void KillAndReap();
  // The exit code once reaped: the status, or 128 + the signal that ended it.
  std::optional<int> ExitCode();

 private:
  void MarkReaped(int status);  // ChildLock held

  const int ChildPid;
  std::mutex ChildLock;  // guards Reaped and Status
  bool Reaped = false;
  int Status = 0;
};

struct SpawnOptions {
  std::string NamespacePath;  // a network namespace to run in; empty: the caller's
  bool MergeStderr = false;   // standard error into the same pipe as standard output
  bool OutputFull = false;    // the pipe starts full: the child's writes wait until it is read
};

class Process {
 public:
  // Starts `argv` (argv[0] is a path, or a name looked up in PATH and the sbin
  // folders). Once the program has begun, the child gets SIGKILL should the
  // thread that started it end first, so start processes from a thread that
  // outlives them. A program that cannot be run ends with exit code 127.
  // Throws std::runtime_error when no child can be started.
  static std::unique_ptr<Process> Start(const std::vector<std::string>& argv, const SpawnOptions& options = {});

  // Kills (SIGKILL) and reaps the child if it still runs.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int Pid() const;
  // The next whole line of standard output (without its line end) within
  // `timeout`; nullopt on time-out or at the end of the output. A last line
  // without a line end is returned at the end of the output.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Every line until the output ends or `timeout` has passed.
  std::vector<std::string> ReadAllLines(std::chrono::milliseconds timeout);
  // Waits for the child to end; its exit code (128 + signal when a signal
  // ended it) goes to `exit_code`. False on time-out.
  bool WaitExit(std::chrono::milliseconds timeout, int* exit_code = nullptr);
  // Stops reading: the child's output has no reader any more, and what it
  // writes from now on fails (a broken pipe).
  void CloseOutput();
  bool Running();
  void Kill(int signal = SIGKILL);

  // Shared with the lab that started the process.
  std::shared_ptr<ChildRecord> Record() const { return Child; }

 private:
  Process(std::shared_ptr<ChildRecord> child, int output_fd);

  std::shared_ptr<ChildRecord> Child;
  int OutputFd;         // read end of the child's standard output; -1 once it ended
  std::string Pending;  // output read but not yet returned as a line
};

// The full path of the executable `name` in PATH or the sbin folders, or ""
// when there is none.
std::string FindInPath(const std::string& name);

// Runs `argv` to its end (within `timeout`) with standard error merged, and
// returns its output. Throws std::runtime_error with the output when it fails
// or takes too long.
std::string RunCommand(const std::vector<std::string>& argv,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace tavro::test
