// One s20sim inside a socket namespace of a test lab, and what it logged of
// the datagrams it received.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_lab.h"

namespace tavro::testing {

struct LoggedDatagram {
  std::int64_t UnixMs = 0;    // when it arrived, in ms since 1970
  std::string SourceAddress;  // dotted IPv4
  int SourcePort = 0;
  std::string Hex;            // "68 64 00 06 71 61": upper case, space separated
  std::size_t Size = 0;       // in bytes

  // The command code as two letters ("qa"), or empty for a datagram shorter
  // than its header.
  std::string Code() const;
};

class Simulator {
 public:
  // Starts s20sim in socket `index` of `lab` with `arguments` and a log of its
  // own, and waits until it is ready. Throws std::runtime_error when it does
  // not get ready within 10 s.
  Simulator(TestLab& lab, int index, const std::vector<std::string>& arguments = {});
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
  std::string SocketAddress;
  std::unique_ptr<Process> Program;
};

// Milliseconds since 1970, the clock of the simulator's log.
std::int64_t UnixMs();

}  // namespace tavro::testing
