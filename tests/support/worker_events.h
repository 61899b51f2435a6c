// What a device worker's answer events report, recorded one event at a time:
// for the worker's tests and its fuzz target alike.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "device/tavro.h"

namespace tavro::test {

struct WorkerEvent {
  std::string Kind;         // "discovered", "subscribed", "controlled", "feedback" or "scanned"
  std::string Address;      // the socket's address as the event gives it
  std::string Mac;          // "scanned" only
  std::int32_t State = -1;  // "controlled", "feedback" and "scanned" only
  bool operator==(const WorkerEvent&) const = default;
};

// Sets the five answer events of `worker` so that each hands `record` what it
// reported. Before the worker starts, as with every event.
inline void RecordWorkerEvents(TTavro& worker, std::function<void(WorkerEvent)> record) {
  worker.OnDiscovered = [record](const std::string& ip) { record({"discovered", ip, "", -1}); };
  worker.OnSubscribed = [record](const std::string& ip) { record({"subscribed", ip, "", -1}); };
  worker.OnControlled = [record](const std::string& ip, std::int32_t state) { record({"controlled", ip, "", state}); };
  worker.OnFeedback = [record](const std::string& ip, std::int32_t state) { record({"feedback", ip, "", state}); };
  worker.OnScanned = [record](const std::string& ip, const std::string& mac_text, std::int32_t state) {
    record({"scanned", ip, mac_text, state});
  };
}

}  // namespace tavro::test
