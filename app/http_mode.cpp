// The HTTP mode: the server, its first scan, and the command handler that
// replaces the device worker for every HTTP command.
#include "app/tavroctl.h"
#include "device/tavro.h"
#include "device/mac_address.h"
#include "httpd/http_server.h"
#include "httpd/result_text.h"
#include "util/console.h"
#include "util/platform.h"
#include "util/tokens.h"
#include "util/trace.h"

namespace tavro {
namespace {

// The listener holds a descriptor for every connection: their table is made
// large enough for as many as the service allows at once before the
// server's threads start, so that it does not grow in steps during a burst
// of connections, each of which would hold up those threads
// (bench/RESULTS.md). The console modes need no such room.
constexpr int kDescriptorTableSize = 16384;

}  // namespace

void TTavroCtl::StartHttpMode() {
  platform::ReserveDescriptorTable(kDescriptorTableSize);
  // The server lives until the process ends; nothing ever frees it.
  Server = new THTTPServer(ListenPort, Timeout);
  const std::string credentials = CommandLine.OptionValue('a', "auth");
  if (CommandLine.OptionGiven('a', "auth") && !credentials.empty()) {
    Server->SetCredentials(GetToken(credentials, 0, ':'), GetToken(credentials, 1, ':'));
  }
  Server->OnCommand = [this](const std::string& mac_address, const std::string& command) {
    OnCommand(mac_address, command);
  };
  Server->Time = &Time;
  {
    // A request that comes at once waits in OnCommand until the start-up
    // scan's worker is the current one, and then replaces it; otherwise its
    // worker and this one would both try to bind the device port.
    std::lock_guard<std::mutex> lock(WorkerLock);
    Server->Start();
    if (ServerStarted) ServerStarted();
    StartWorkerLocked("", Handlers::kScan);
  }
  Say("Listening...");
  Say("http://localhost:" + std::to_string(ListenPort) + "/");
}

void TTavroCtl::OnCommand(const std::string& mac_address, const std::string& command) {
  Trace("TTavroCtl.OnCommand(MacAddress: %s; ACommand: %s);", mac_address, command);
  // A socket list of the command before hands nothing on from now on, not
  // even from a step of the main loop that found its time over just now.
  Collection.Close();
  // Stop the running worker and wait, without holding the lock while
  // waiting, until its OnDestroy has released the device port; the new
  // worker is made under the same lock, so no other start can take the port
  // in between.
  std::unique_lock<std::mutex> lock(WorkerLock);
  if (CurrentWorker != nullptr) {
    CurrentWorker->Stop();
    WorkerCleared.wait(lock, [this] { return CurrentWorker == nullptr; });
  }
  Command = command;
  if (Command == "close") return;
  if (Command == "scan") {
    StartWorkerLocked(std::string(), Handlers::kScanCommand);
  } else if (Command == "sockets") {
    // Until a socket answers, the answer is the empty list.
    Server->SetInterimResponse(kNoSockets);
    Collection.Open(Time.Now() + kCollectionTime);
    try {
      StartWorkerLocked(std::string(), Handlers::kScanCommand);
    } catch (...) {
      // No "close" follows a command that failed: its list must not be
      // answered into the next command.
      Collection.Close();
      throw;
    }
  } else if (Command == "state") {
    // A MAC text that does not convert fails here, as a switch's does.
    WantedMacAddress = FormatMacAddress(ParseMacAddress(mac_address));
    StartWorkerLocked(std::string(), Handlers::kScanCommand);
  } else {
    StartWorkerLocked(mac_address, Handlers::kSwitch);
  }
}

}  // namespace tavro
