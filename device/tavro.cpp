#include "device/tavro.h"

#include <chrono>
#include <cstdio>

#include "device/datagram.h"
#include "device/packet.h"
#include "net/udp_listener.h"
#include "net/udp_sender.h"
#include "util/thread.h"
#include "util/trace.h"

namespace tavro {
namespace {

constexpr std::chrono::milliseconds kQueryInterval{1000};
constexpr std::size_t kStackSize = 4 * 1024 * 1024;

}  // namespace

TTavro* TTavro::Create(std::int32_t port) { return Create("", port); }

TTavro* TTavro::Create(const std::string& mac_address, std::int32_t port) { return new TTavro(mac_address, port); }

// Should a step throw, the members built so far are destroyed again: the
// listener closes and frees the port, and no event is raised.
TTavro::TTavro(const std::string& mac_address, std::int32_t port)
    : Sender(std::make_unique<net::UdpSender>()),
      Listener(std::make_unique<net::UdpListener>(static_cast<std::uint16_t>(port & 0xFFFF))),
      Port(port),
      Mac(ParseMacAddress(mac_address)) {
  Running = true;
  Trace("TTavro.Create(MacAddress=%s, Port=%d);", mac_address, port);
  // The thread exists from now on but waits for Start, like a thread created
  // suspended; it is the last step, so a failure here leaves nothing running.
  StartDetachedThread(kStackSize, [this, started = StartGate.get_future().share()] { Run(started); });
}

TTavro::~TTavro() {
  Listener->Close();  // no reply handling after this
  if (OnDestroy) OnDestroy(this);
  Sender.reset();
  Listener.reset();
  Trace("TTavro.Destroy;");
}

void TTavro::Start() {
  if (Started.exchange(true)) return;
  try {
    StartListener();
  } catch (...) {
    // Nothing has been dispatched, so no event may follow either: the port
    // goes back now, and the thread, woken without a body to run, frees the
    // worker. Only this thread has touched OnDestroy so far.
    Listener->Close();
    OnDestroy = nullptr;
    StartGate.set_value(false);
    throw;
  }
  StartGate.set_value(true);
}

// Dispatching begins now that the events are set; datagrams that came since
// Create are still queued in the socket.
void TTavro::StartListener() {
  if (ListenerStartFault) ListenerStartFault();
  Listener->Start([this](std::span<const std::uint8_t> bytes, const std::string& source_address,
                         std::uint16_t source_port) { HandleDatagram(bytes, source_address, source_port); });
}

void TTavro::Stop() {
  if (!Running.exchange(false)) return;
  Trace("TTavro.Stop");
  StopSignal.Set();
}

void TTavro::Terminate() { Terminated = true; }

bool TTavro::Finished() const { return BodyEnded; }

void TTavro::Run(std::shared_future<bool> started) {
  if (started.get()) Execute();
  BodyEnded = true;
  delete this;
}

void TTavro::Execute() {
  try {
    SendQuery();
    while (!Terminated && Running) {
      if (Time->WaitFor(StopSignal, kQueryInterval)) return;
      SendQuery();
    }
  } catch (...) {
    // A failed send ends the body; the worker still destroys itself.
  }
}

// A scan worker asks every socket; a one-socket worker asks for its socket
// until that has answered.
void TTavro::SendQuery() {
  if (Mac[0] == 0) {
    Scan();
  } else if (CurrentIpAddress().empty()) {
    Discover();
  }
}

void TTavro::HandleDatagram(std::span<const std::uint8_t> bytes, const std::string& source_address,
                            std::uint16_t source_port) {
  // Only answers from the device port; this also drops our own broadcasts
  // when the system delivers them back to us.
  if (std::int32_t{source_port} != Port) return;
  const auto datagram = ReadDatagram(bytes);
  if (!datagram) return;
  switch (datagram->Code) {
    case kCodeDiscover: {
      {
        std::lock_guard<std::mutex> lock(AddressLock);
        IpAddress = source_address;
      }
      Subscribe();
      if (OnDiscovered) OnDiscovered(CurrentIpAddress());
      break;
    }
    case kCodeSubscribe:
      if (OnSubscribed) OnSubscribed(CurrentIpAddress());
      break;
    case kCodeControl:
      if (OwnAnswersOnly && !AnswersOwnControl(source_address)) break;
      if (OnControlled) OnControlled(CurrentIpAddress(), datagram->LastByte);
      break;
    case kCodeFeedback:
      if (OnFeedback) OnFeedback(CurrentIpAddress(), 0);
      break;
    case kCodeScan:
      if (OwnAnswersOnly && !ScanSent) break;
      if (OnScanned) OnScanned(source_address, datagram->MacAddress, datagram->LastByte);
      break;
    default:
      if (Verbose) {
        for (const std::uint8_t byte : bytes) {
          char text[8];
          std::snprintf(text, sizeof text, "0x%.2X", static_cast<unsigned>(byte));
          Trace("Received %s", text);
        }
      }
      break;
  }
}

// Only a socket this worker has sent a control datagram to answers it, and
// only after it has been sent. The current address is not enough: a "qg"
// answer from another socket may have replaced it since.
bool TTavro::AnswersOwnControl(const std::string& source_address) {
  std::lock_guard<std::mutex> lock(AddressLock);
  return ControlledAddresses.contains(source_address);
}

void TTavro::TurnOn() { Control(1); }

void TTavro::TurnOff() { Control(0); }

void TTavro::Control(std::int32_t state) {
  Trace("Control: %d", state);
  std::string address;
  {
    // Noted before the send: the answer may be handled before the send returns.
    std::lock_guard<std::mutex> lock(AddressLock);
    address = IpAddress;
    if (!address.empty()) ControlledAddresses.insert(address);
  }
  SendTo(address, BuildControl(Mac, state));
}

void TTavro::Scan() {
  Trace("Scan");
  ScanSent = true;  // before the send, for the same reason
  Broadcast(BuildScan());
}

void TTavro::Discover() {
  Trace("Discover");
  Broadcast(BuildDiscover(Mac));
}

void TTavro::Subscribe() {
  Trace("Subscribe");
  SendTo(CurrentIpAddress(), BuildSubscribe(Mac));
}

void TTavro::Broadcast(std::span<const std::uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(SenderLock);
  Sender->BroadcastTo(QueryAddress, DevicePort(), bytes);
}

// Nothing is sent while the socket's address is unknown.
void TTavro::SendTo(const std::string& address, std::span<const std::uint8_t> bytes) {
  if (address.empty()) return;
  std::lock_guard<std::mutex> lock(SenderLock);
  Sender->SendTo(address, DevicePort(), bytes);
}

std::string TTavro::CurrentIpAddress() {
  std::lock_guard<std::mutex> lock(AddressLock);
  return IpAddress;
}

std::uint16_t TTavro::DevicePort() const { return static_cast<std::uint16_t>(Port & 0xFFFF); }

}  // namespace tavro
