// One s20sim inside a socket namespace of a test lab, and what it logged of
// the datagrams it received.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/datagram_log.h"
#include "tests/support/process.h"
#include "tests/support/test_lab.h"

namespace tavro::test {

class Simulator {
 public:
  // Starts s20sim in socket `index` of `lab` with `arguments` and a log of its
  // own, and waits until it is ready. Throws std::runtime_error when it does
  // not get ready within 10 s.
  Simulator(TestLab& lab, int index, const std::vector<std::string>& arguments = {});
  // The same with its log at `log_path`, which the simulator appends to and
  // the caller removes.
  Simulator(TestLab& lab, int index, const std::vector<std::string>& arguments, const std::string& log_path);
  // Stops the simulator and removes its log.
  ~Simulator();

  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Every datagram received so far, or those with the code `code`.
  std::vector<LoggedDatagram> Received() const;
  std::vector<LoggedDatagram> Received(const std::string& code) const;
  // Those with the code `code` once there are `count` of them, or all there
  // are after `timeout`.
  std::vector<LoggedDatagram> WaitForReceived(const std::string& code, std::size_t count,
                                              std::chrono::milliseconds timeout) const;

  const std::string& Address() const { return SocketAddress; }

 private:
  std::string LogPath;
  bool OwnsLog = true;  // the log is removed with the simulator
  std::string SocketAddress;
  std::unique_ptr<Process> Program;
};

// Milliseconds since 1970, the clock of the simulator's log.
std::int64_t UnixMs();

}  // namespace tavro::test
