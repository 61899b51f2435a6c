// The device worker's reply handling, fed any datagram from any source port
// and address. A real worker (listener bound, thread not started, so the only
// handling is the one done here) has every event set; each event records what
// it got, and that record must match what the datagram says:
//   - nothing unless the source port is the device port and the header is whole;
//   - "qg": the address is stored, the subscribe datagram sent, OnDiscovered(address);
//   - "cl", "dc", "sf": OnSubscribed / OnControlled(last byte) / OnFeedback(0)
//     with the address of the last "qg" answer;
//   - "qa" of 13 bytes or more: OnScanned(source address, MAC of bytes 7-12, last byte);
//   - anything else: no event.
// Runs only inside an empty network namespace (see network_guard.h): the
// subscribe datagram goes to the source address, so a loopback source is
// reachable there and any other source fails the send, which ends the
// handling of that datagram without an event.
//
// Input: byte 0 flags (bit 0: source port from bytes 1-2 instead of the
// device port; bit 1: loopback source 127.b3.b4.b5 instead of 192.0.2.b5;
// bit 2: Verbose), bytes 1-5 as said, the datagram from byte 6 on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/packet.h"
#include "device/tavro.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/network_guard.h"
#include "fuzz/tavro_test_access.h"
#include "tests/support/worker_events.h"

namespace {

constexpr std::int32_t kDevicePort = 10000;
constexpr std::size_t kPrefixSize = 6;

using Event = tavro::test::WorkerEvent;

// Filled by the worker's events during one input, checked and cleared after it.
std::vector<Event> Raised;

tavro::TTavro* Worker = nullptr;

// The worker's stored socket address as this target expects it to be.
std::string ExpectedIpAddress;

tavro::TTavro* MakeWorker() {
  tavro::TTavro* worker = tavro::TTavro::Create("7A-76-19-0B-94-28", kDevicePort);
  tavro::test::RecordWorkerEvents(*worker, [](Event event) { Raised.push_back(std::move(event)); });
  worker->OnDestroy = [](tavro::TTavro*) { Raised.push_back({"destroyed", "", "", -1}); };
  // Never started: its thread waits for Start, so it sends no query of its own
  // and the listener hands nothing to the handler behind this target's back.
  return worker;
}

std::string HexPairs(const std::uint8_t* bytes) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                bytes[5]);
  return text;
}

// The events the datagram should raise, updating ExpectedIpAddress for "qg".
std::vector<Event> Expected(std::span<const std::uint8_t> datagram, const std::string& source, std::uint16_t port,
                            bool send_failed) {
  if (port != kDevicePort || datagram.size() < 6) return {};
  const std::int32_t code = datagram[4] * 256 + datagram[5];
  const std::int32_t last = datagram.back();
  switch (code) {
    case tavro::kCodeDiscover:
      ExpectedIpAddress = source;
      if (send_failed) return {};
      return {{"discovered", source, "", -1}};
    case tavro::kCodeSubscribe:
      return {{"subscribed", ExpectedIpAddress, "", -1}};
    case tavro::kCodeControl:
      return {{"controlled", ExpectedIpAddress, "", last}};
    case tavro::kCodeFeedback:
      return {{"feedback", ExpectedIpAddress, "", 0}};
    case tavro::kCodeScan:
      if (datagram.size() < 13) return {};
      return {{"scanned", source, HexPairs(datagram.data() + 7), last}};
    default:
      return {};
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavro::fuzz::RequireEmptyNetworkNamespace();
  Worker = MakeWorker();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kPrefixSize) return 0;
  const std::uint8_t flags = data[0];
  const std::uint16_t port = (flags & 1) ? static_cast<std::uint16_t>(data[1] << 8 | data[2]) : kDevicePort;
  const bool loopback = (flags & 2) != 0;
  // No datagram comes from a broadcast address, so 127.255.255.255 is left out.
  const int last_octet = data[3] == 255 && data[4] == 255 && data[5] == 255 ? 254 : data[5];
  const std::string source = loopback ? "127." + std::to_string(data[3]) + "." + std::to_string(data[4]) + "." +
                                            std::to_string(last_octet)
                                      : "192.0.2." + std::to_string(data[5]);
  Worker->Verbose = (flags & 4) != 0;
  const std::span<const std::uint8_t> datagram(data + kPrefixSize, size - kPrefixSize);

  Raised.clear();
  bool send_failed = false;
  try {
    tavro::TavroTestAccess::HandleDatagram(*Worker, datagram, source, port);
  } catch (const std::runtime_error&) {
    send_failed = true;
  }
  const bool is_discovery = port == kDevicePort && datagram.size() >= 6 && datagram[4] == 'q' && datagram[5] == 'g';
  FUZZ_CHECK(!send_failed || (is_discovery && !loopback),
             "only the subscribe send of a \"qg\" answer may fail, and only to an unreachable address");
  FUZZ_CHECK(Raised == Expected(datagram, source, port, send_failed), "the events match the datagram");
  return 0;
}
