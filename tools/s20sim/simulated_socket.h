// The behaviour of one simulated socket: what it sends back for each datagram
// it receives, and its switch state. No I/O here.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "device/packet.h"
#include "tools/s20sim/options.h"

namespace tavro::sim {

struct Response {
  std::string Summary;           // for the console: "answered qa", "dropped", "ignored"
  std::vector<Bytes> Datagrams;  // to send back, in order (possibly none)
};

class SimulatedSocket {
 public:
  explicit SimulatedSocket(const Options& options);

  // The response to one received datagram. A "dc" for this socket switches
  // its state to the request's byte 22.
  Response Answer(std::span<const std::uint8_t> request);

  std::uint8_t State() const { return CurrentState; }

 private:
  bool IsForMe(std::span<const std::uint8_t> request) const;
  bool Dropped();
  Bytes ScanAnswer() const;
  Bytes Reply(std::int32_t code, std::size_t size) const;
  std::uint8_t ReportedState() const;

  Options Settings;
  std::uint8_t CurrentState;
  bool Silent = false;  // set after the first "qg" answer with --silent-after-discover
  std::mt19937 Random;
};

// The broken datagrams of --malformed.
std::vector<Bytes> MalformedDatagrams(const MacAddress& mac);
// The datagram of --oversized: the largest a UDP datagram can be.
Bytes OversizedDatagram();

}  // namespace tavro::sim
