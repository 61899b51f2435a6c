// The device worker: one thread that carries out one device command on the
// local network (scan every socket, or find one socket and switch it) and
// reports every answer through its events.
//
// Threads: the creator's (Create, setting the events and Verbose, Start); the
// worker's own (the query loop, destruction and OnDestroy); the listener's
// receiving thread (every answer event, and the subscribe send); any thread of
// the holder (Stop, Terminate, TurnOn, TurnOff).
//
// Choices where the protocol leaves room:
// - Datagrams are dispatched only from Start on: the listener binds in Create,
//   so answers that come earlier wait in the socket and are handled after
//   Start, when every event has been set.
// - A port outside 1..65535 is not refused. Its low 16 bits are bound and sent
//   to, while the source-port filter compares the full value, so such a
//   worker accepts no answer. Port 0 binds a free port and its sends fail, so
//   the worker ends after its first send.
// - TurnOn, TurnOff, Control and Subscribe send nothing while the socket's
//   address is unknown (before its first "qg" answer).
// - A Start that cannot start the listener's receiving thread releases the
//   device port before it throws; the waiting thread then frees the worker
//   without running the body and without raising OnDestroy.
// - Answers are not matched to requests unless OwnAnswersOnly is set.
// - Scans and discoveries go to QueryAddress (255.255.255.255 unless the
//   holder names another) with broadcasting allowed, so that a network's
//   broadcast address serves as well as one socket's own address. Answers
//   count from whichever address they come.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>

#include "device/mac_address.h"
#include "device/query_address.h"
#include "util/auto_reset_event.h"
#include "util/clock.h"

namespace tavro {

namespace net {
class UdpListener;
class UdpSender;
}  // namespace net

class TTavro {
 public:
  using DiscoveredEvent = std::function<void(const std::string& ip_address)>;
  using SubscribedEvent = std::function<void(const std::string& ip_address)>;
  using ControlledEvent = std::function<void(const std::string& ip_address, std::int32_t state)>;
  using FeedbackEvent = std::function<void(const std::string& ip_address, std::int32_t state)>;
  using ScannedEvent =
      std::function<void(const std::string& ip_address, const std::string& mac_address, std::int32_t state)>;
  using DestroyEvent = std::function<void(TTavro* sender)>;

  // A scan worker. Same as Create("", port).
  static TTavro* Create(std::int32_t port);
  // A worker for the socket with MAC text `mac_address` (a scan worker when its
  // first byte is zero). The listener holds the device port from now on; its
  // datagrams are handled from Start on. Throws the MAC conversion error, the
  // bind error "Could not bind socket. Address and port are already in use."
  // or "Thread creation error: ..."; nothing remains then.
  // The worker frees itself when its thread ends: never delete it.
  static TTavro* Create(const std::string& mac_address, std::int32_t port);

  TTavro(const TTavro&) = delete;
  TTavro& operator=(const TTavro&) = delete;

  // Set these and Verbose before Start; they are read from the worker's threads.
  // Answer events run on the listener's receiving thread, OnDestroy on the
  // worker's own thread after the listener has closed and before anything is
  // freed: a holder that calls into the worker from other threads takes one
  // lock in those calls and in its OnDestroy handler, and never touches the
  // worker once that handler has run.
  DiscoveredEvent OnDiscovered;
  SubscribedEvent OnSubscribed;
  ControlledEvent OnControlled;
  FeedbackEvent OnFeedback;
  ScannedEvent OnScanned;
  DestroyEvent OnDestroy;
  bool Verbose = false;  // trace the bytes of datagrams with unknown codes
  // When set, the answers that cannot belong to this worker's own datagrams
  // raise no event: a "dc" answer counts only when it comes from an address
  // this worker has sent a control datagram to (a later "qg" answer from
  // another socket does not undo that); a "qa" answer counts only after this
  // worker has sent its scan datagram. Every other answer is reported as
  // always. A holder that runs one worker after another sets it, so that a
  // late answer to an earlier worker's datagram is not taken for this one's.
  bool OwnAnswersOnly = false;
  // Where the scan and discovery datagrams go: dotted IPv4 text, a broadcast
  // address or one socket's. Set before Start.
  std::string QueryAddress = kBroadcastAddress;
  // The clock whose waits time the queries: the thread body waits on it for
  // 1000 ms between two. Set before Start; it must outlive the worker.
  Clock* Time = &SystemClock();

  // Begins the thread body. Called once. Throws when the listener's receiving
  // thread cannot start; the device port is free again then, no event is
  // raised, and the worker frees itself: do not touch it any more.
  void Start();
  // Ends the thread body at once; the worker then destroys itself. Any thread,
  // any number of times.
  void Stop();
  // Sets the terminate flag; noticed at the next wake-up, within 1000 ms.
  void Terminate();
  // True once the thread body has returned (destruction follows at once).
  bool Finished() const;

  // Send the control datagram to the discovered socket: Control(1), Control(0).
  // Before a socket has answered discovery they send nothing. Throw on a failed send.
  void TurnOn();
  void TurnOff();
  void Control(std::int32_t state);

  // The four sends of the protocol.
  void Scan();
  void Discover();
  void Subscribe();

 private:
  friend class TavroTestAccess;  // lets tests and fuzzers reach HandleDatagram and ListenerStartFault
  TTavro(const std::string& mac_address, std::int32_t port);
  // Closes the listener, raises OnDestroy, frees the endpoints. Runs on the
  // worker's own thread once its body has ended.
  ~TTavro();

  void Run(std::shared_future<bool> started);
  void StartListener();
  bool AnswersOwnControl(const std::string& source_address);
  void Execute();
  void SendQuery();
  void HandleDatagram(std::span<const std::uint8_t> bytes, const std::string& source_address,
                      std::uint16_t source_port);
  void Broadcast(std::span<const std::uint8_t> bytes);
  void SendTo(const std::string& address, std::span<const std::uint8_t> bytes);
  std::string CurrentIpAddress();
  std::uint16_t DevicePort() const;

  std::atomic<bool> Running{false};            // true from construction until Stop
  std::atomic<bool> Terminated{false};         // set by Terminate
  std::atomic<bool> BodyEnded{false};          // set when Execute has returned
  std::atomic<bool> Started{false};            // set by the first Start
  std::atomic<bool> ScanSent{false};           // a scan datagram has gone out (or is going)
  // Fulfilled by Start: true lets the waiting thread run the body, false
  // (the start failed) lets it only free the worker.
  std::promise<bool> StartGate;
  // For tests, through TavroTestAccess: makes the listener's start fail;
  // empty otherwise.
  std::function<void()> ListenerStartFault;
  std::mutex SenderLock;                       // serialises sends through Sender
  std::unique_ptr<net::UdpSender> Sender;      // guarded by SenderLock
  std::unique_ptr<net::UdpListener> Listener;  // closed before OnDestroy is raised
  std::mutex AddressLock;                      // guards IpAddress and ControlledAddresses
  std::string IpAddress;                       // the socket's address, empty until a "qg" answer
  // Every address a control datagram has gone (or is going) to.
  std::set<std::string> ControlledAddresses;
  std::int32_t Port = 0;                       // set at construction, read-only afterwards
  MacAddress Mac{};                            // set at construction, read-only afterwards
  AutoResetEvent StopSignal;                   // wakes the thread body early
};

}  // namespace tavro
