// The controller's reactions to the device worker's events. They run on the
// worker's listener thread (OnDestroy on the worker's own thread).
#include "app/scan_answer_text.h"
#include "app/tavroctl.h"
#include "device/tavro.h"
#include "httpd/http_server.h"
#include "httpd/result_text.h"
#include "util/console.h"
#include "util/trace.h"

namespace tavro {
namespace {

constexpr std::chrono::milliseconds kControlDelay(1000);

}  // namespace

void TTavroCtl::OnDiscovered(const std::string& ip_address) {
  Trace("TTavroCtl.OnDiscovered(IpAddress: %s);", ip_address);
  Say("Found WiFi Socket: " + ip_address);
  Found.store(true, std::memory_order_release);
  if (Command == "on" || Command == "off") {
    // The socket needs a moment after the subscription before it takes a command.
    Time.Pause(kControlDelay);
    ControlArmed.store(true, std::memory_order_release);
    SendControl();
  }
}

void TTavroCtl::OnControlled(const std::string& ip_address, std::int32_t state) {
  Trace("TTavroCtl.OnControlled(IpAddress: %s; State: %d);", ip_address, state);
  // The word follows the command asked for, not the state the socket reports.
  if (!Controlled.load(std::memory_order_acquire)) Say(Command == "on" ? "Turned On" : "Turned Off");
  Controlled.store(true, std::memory_order_release);
  StopCurrentWorker();
  if (Server != nullptr) Server->SetResponse(kResultTrue);
}

void TTavroCtl::OnScanned(const std::string& ip_address, const std::string& mac_address, std::int32_t state,
                          bool answers_request) {
  Trace("TTavroCtl.OnScanned(IpAddress: %s; MacAddress: %s; State: %d", ip_address, mac_address, state);
  if (Command == "sockets") return Collect({ip_address, mac_address, state});
  // One socket's state: the answers of the others do not count.
  if (Command == "state" && mac_address != WantedMacAddress) return;
  if (!Scanned.load(std::memory_order_acquire) && ListenPort == 0) {
    WriteLine(ScannedLine(ip_address, mac_address, state));
  }
  Scanned.store(true, std::memory_order_release);
  StopCurrentWorker();
  if (ListenPort != 0 && Server != nullptr) {
    Server->SetLastMacAddress(mac_address);
    if (answers_request) Server->SetResponse(ScanResult(ip_address, mac_address, StateWord(state)));
  }
}

void TTavroCtl::Collect(const ScannedSocket& socket) {
  if (ListenPort == 0) {
    Collection.Add(socket, [](const SocketCollection::Sockets& sockets) {
      const ScannedSocket& added = sockets.back();
      WriteLine(ScannedLine(added.IpAddress, added.MacAddress, added.State));
    });
    return;
  }
  if (Server == nullptr) return;
  Server->SetLastMacAddress(socket.MacAddress);
  // Should the request's time-out come first, it answers with the list so far.
  Collection.Add(socket, [this](const SocketCollection::Sockets& sockets) {
    Server->SetInterimResponse(SocketsResultText(sockets));
  });
}

void TTavroCtl::OnDestroy(TTavro* /*sender*/) {
  Trace("TTavroCtl.OnDestroy()");
  {
    std::lock_guard<std::mutex> lock(WorkerLock);
    CurrentWorker = nullptr;
  }
  WorkerCleared.notify_all();
}

}  // namespace tavro
