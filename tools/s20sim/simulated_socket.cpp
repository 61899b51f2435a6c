/*
 * Decides what the simulated socket sends back for one request, without touching the network.
 * Answer filters the request, picks a case by its two-letter code, builds the reply from a
 * zero-filled buffer and puts any fault datagrams in front of it. The switch state, the silent
 * flag and the random generator carry over between calls, so the order of requests matters.
 */
#include "tools/s20sim/simulated_socket.h"

#include <algorithm>

namespace tavro::sim {
namespace {

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kMacOffset = 6;        // in "qg", "cl" and "dc" requests
constexpr std::size_t kStateOffset = 22;     // in a "dc" request
constexpr std::size_t kScanAnswerSize = 42;
constexpr std::size_t kScanAnswerMacOffset = 7;
constexpr std::size_t kShortAnswerSize = 24;  // "qg" and "cl" answers
constexpr std::size_t kControlAnswerSize = 23;
constexpr std::size_t kLargestDatagram = 65507;
constexpr std::uint8_t kFiller = 0x20;

// Reads bytes 4 and 5, high byte first, so the caller must have checked for a full header. "qa" is
// 0x71, 0x61 and gives 0x7161.
std::int32_t CodeOf(std::span<const std::uint8_t> bytes) { return (std::int32_t{bytes[4]} << 8) | bytes[5]; }

// The length field holds the size of the whole buffer, header included, high byte first: 42 bytes
// give 0x00, 0x2A. The buffer must have its final size by now.
void PutHeader(Bytes& bytes, std::int32_t code) {
  bytes[0] = 'h';
  bytes[1] = 'd';
  bytes[2] = static_cast<std::uint8_t>((bytes.size() >> 8) & 0xFF);
  bytes[3] = static_cast<std::uint8_t>(bytes.size() & 0xFF);
  bytes[4] = static_cast<std::uint8_t>((code >> 8) & 0xFF);
  bytes[5] = static_cast<std::uint8_t>(code & 0xFF);
}

Bytes WithHeader(std::size_t size, std::int32_t code) {
  Bytes bytes(size, 0);
  PutHeader(bytes, code);
  return bytes;
}

constexpr std::int32_t Code(char first, char second) { return (std::int32_t{first} << 8) | second; }

}  // namespace

SimulatedSocket::SimulatedSocket(const Options& options)
    : Settings(options), CurrentState(options.State), Random(options.Seed) {}

Response SimulatedSocket::Answer(std::span<const std::uint8_t> request) {
  // Comes first, so with a drop share set every request takes one random number, even one ignored
  // later. The same seed and the same number of arrivals then give the same drops.
  if (Dropped()) return {"dropped", {}};
  if (Silent || request.size() < kHeaderSize) return {"ignored", {}};
  Response response;
  switch (CodeOf(request)) {
    case kCodeScan:
      response = {"answered qa", {ScanAnswer()}};
      break;
    case kCodeDiscover:
      if (!IsForMe(request)) return {"ignored", {}};
      response = {"answered qg", {Reply(kCodeDiscover, kShortAnswerSize)}};
      // Set after the reply is built, so this discover is still answered and the next request is
      // the first to be ignored. A discover for another MAC address returns earlier and does not
      // trigger it.
      Silent = Settings.SilentAfterDiscover;
      break;
    case kCodeSubscribe:
      if (!IsForMe(request)) return {"ignored", {}};
      response = {"answered cl", {Reply(kCodeSubscribe, kShortAnswerSize)}};
      break;
    case kCodeControl:
      // The state byte is at offset 22, so a request needs at least 23 bytes.
      if (!IsForMe(request) || request.size() <= kStateOffset || Settings.NoControlAnswer) return {"ignored", {}};
      // Stored before the reply is built, so the reply reports the new state. The byte is kept as
      // it came, not reduced to 0 or 1.
      CurrentState = request[kStateOffset];
      response = {"answered dc", {Reply(kCodeControl, kControlAnswerSize)}};
      if (Settings.Feedback) response.Datagrams.push_back(Reply(kCodeFeedback, kControlAnswerSize));
      break;
    default:
      return {"ignored", {}};
  }
  std::vector<Bytes> before;
  if (Settings.Malformed) before = MalformedDatagrams(Settings.Mac);
  if (Settings.Oversized) before.push_back(OversizedDatagram());
  // The faults go first: with both set, the four malformed datagrams, then the oversized one, then
  // the real answer.
  response.Datagrams.insert(response.Datagrams.begin(), before.begin(), before.end());
  return response;
}

bool SimulatedSocket::IsForMe(std::span<const std::uint8_t> request) const {
  // The size test guards the comparison, which reads bytes 6 to 11.
  return request.size() >= kMacOffset + Settings.Mac.size() &&
         std::equal(Settings.Mac.begin(), Settings.Mac.end(), request.begin() + kMacOffset);
}

bool SimulatedSocket::Dropped() {
  if (Settings.DropPercent == 0) return false;
  // Draws 0 to 99: a share of 30 drops the draws 0 to 29, and 100 drops every request.
  return std::uniform_int_distribution<int>(0, 99)(Random) < Settings.DropPercent;
}

// Header, a zero byte, the MAC address, six spaces, the MAC address reversed,
// six spaces, zeros, and the reported state last.
Bytes SimulatedSocket::ScanAnswer() const {
  Bytes bytes = WithHeader(kScanAnswerSize, kCodeScan);
  // The MAC address fills bytes 7 to 12, its reversed copy 19 to 24, and the state lands in byte
  // 41.
  std::copy(Settings.Mac.begin(), Settings.Mac.end(), bytes.begin() + kScanAnswerMacOffset);
  std::fill(bytes.begin() + 13, bytes.begin() + 19, kFiller);
  std::reverse_copy(Settings.Mac.begin(), Settings.Mac.end(), bytes.begin() + 19);
  std::fill(bytes.begin() + 25, bytes.begin() + 31, kFiller);
  bytes.back() = ReportedState();
  return bytes;
}

// Header, MAC address, six spaces, zeros, and the reported state last.
Bytes SimulatedSocket::Reply(std::int32_t code, std::size_t size) const {
  Bytes bytes = WithHeader(size, code);
  std::copy(Settings.Mac.begin(), Settings.Mac.end(), bytes.begin() + kMacOffset);
  std::fill(bytes.begin() + 12, bytes.begin() + 18, kFiller);
  bytes.back() = ReportedState();
  return bytes;
}

// A fixed state hides the real one only in reports; control requests still change CurrentState.
std::uint8_t SimulatedSocket::ReportedState() const { return Settings.FixedState.value_or(CurrentState); }

std::vector<Bytes> MalformedDatagrams(const MacAddress& mac) {
  std::vector<Bytes> datagrams;
  datagrams.push_back({});                      // empty: no code, no last byte
  datagrams.push_back({'h', 'd', 0x00});        // shorter than a header
  Bytes short_scan = WithHeader(12, kCodeScan);  // a scan answer one byte short of its MAC
  // Copies five of the six bytes, as a 12-byte buffer has only offsets 7 to 11 left.
  std::copy(mac.begin(), mac.begin() + 5, short_scan.begin() + kScanAnswerMacOffset);
  datagrams.push_back(short_scan);
  Bytes unknown = WithHeader(kControlAnswerSize, Code('z', 'z'));
  unknown.back() = 1;
  datagrams.push_back(unknown);
  return datagrams;
}

// Codes are case-sensitive: "QA" is no scan answer.
Bytes OversizedDatagram() { return WithHeader(kLargestDatagram, Code('Q', 'A')); }

}  // namespace tavro::sim
