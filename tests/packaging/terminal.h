// A program on a terminal of its own, for the tests that type the README's
// commands as a person does: the program's controlling terminal, standard
// input, output and error are a new pseudo-terminal; the test reads what it
// shows, waits for its prompts and types the answers. Programs that ask for a
// password (sudo, systemd-ask-password) read it from their terminal, never
// from a pipe.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace tavro::test {

class Terminal {
 public:
  // Starts `argv` (argv[0] a path or a name in PATH) as the leader of a new
  // session on a new pseudo-terminal. Throws std::runtime_error when it
  // cannot.
  explicit Terminal(const std::vector<std::string>& argv);
  // Kills (SIGKILL) and reaps the program if it still runs.
  ~Terminal();

  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Waits until the terminal shows one of `texts` after what earlier waits
  // took, and takes the output up to the end of it. The index of the text
  // that shows first; nullopt when the program has closed the terminal or
  // `limit` has passed without one.
  std::optional<std::size_t> WaitForAny(const std::vector<std::string>& texts, std::chrono::milliseconds limit);
  // Types `line` and Enter, as a keyboard sends them.
  void Type(const std::string& line);
  // Reads the output until the program ends; its exit code goes to
  // `exit_code`. False on time-out.
  bool WaitExit(std::chrono::milliseconds limit, int* exit_code);
  // Everything the terminal has shown so far.
  const std::string& Screen() const { return Shown; }

 private:
  // Reads what comes within `limit`; false once the terminal is closed.
  bool ReadMore(std::chrono::milliseconds limit);

  std::shared_ptr<ChildRecord> Child;
  int Master = -1;     // the terminal's side of the test; -1 once closed
  std::string Shown;   // every byte the program wrote
  std::size_t Taken = 0;  // the part of Shown that WaitForAny has consumed
};

}  // namespace tavro::test
