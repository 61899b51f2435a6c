// The application object: reads the command line, starts one mode and runs
// the polling main loop until the run ends. Results arrive through the device
// worker's events on other threads; the fields below say which lock or atomic
// makes each one safe to share.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/command_line.h"
#include "app/option_defaults.h"
#include "app/socket_collection.h"
#include "device/query_address.h"
#include "util/clock.h"

namespace tavro {

class TTavro;
class THTTPServer;

class TTavroCtl {
 public:
  // Every duration of the run (the step's pause, the pause before a control,
  // the time-out, a worker's queries, a command's wait) is asked of `time`,
  // which must outlive the object and every thread it starts.
  explicit TTavroCtl(CommandLineParameters command_line, Clock& time = SystemClock());
  TTavroCtl(const TTavroCtl&) = delete;
  TTavroCtl& operator=(const TTavroCtl&) = delete;

  // The main loop: RunStep until Quit, or until an error escapes a step, which
  // is reported on standard output and ends the loop.
  void Run();

  // One step: Setup the first time, then watch the time-out and the results,
  // and pause 500 ms.
  void RunStep();

  // Writes the 31 lines of the help text.
  virtual void PrintHelp();

  // Asks the main loop to end after the current step.
  void Quit() { Terminated = true; }

  // The process's exit code once the main loop has returned: 0, unless
  // --exit-status asks for the outcome (see Outcome). Main thread.
  int ExitCode() const;
  // The same once `error` has escaped a step and ended the loop: a MAC text
  // that does not convert is an invalid command line, an error of the first
  // step (a port in use) means that the program could not start, and a later
  // one that the socket did not answer.
  int ExitCode(const std::exception& error) const;

  std::string Title;  // the application title; nothing displays it

  virtual ~TTavroCtl() = default;

 private:
  friend class TavroCtlTestAccess;  // lets tests reach ServerStarted and WorkerLock

  // How a run ended, as --exit-status tells it.
  enum class Outcome {
    kDone = 0,           // a result, the help text or the version
    kNotFound = 1,       // "not found!" or "no response!"
    kInvalid = 2,        // an invalid command line, MAC text or host address
    kCouldNotStart = 3,  // an error in the first step, such as a port in use
  };

  void Setup();
  // Reads --host into QueryAddress; false (the line written, the run ended)
  // when it is not an IPv4 address.
  bool ReadQueryAddress();
  void StartScanMode();
  void StartStateMode();
  void StartSwitchMode();
  void StartHttpMode();
  void HttpStep();
  void ConsoleStep();
  // The step of -s --all: ends the run once the collection is over.
  void CollectionStep();
  void EndRun(Outcome outcome);  // Quit with `outcome`

  // Which event reactions a worker gets: a console scan and the HTTP mode's
  // first scan only report scans; an HTTP scan command's worker gets every
  // reaction. A switch (console or HTTP) gets no scan reaction, so that a scan
  // answer is never a switch command's result, not even when its MAC text
  // starts with 00 and its worker scans.
  enum class Handlers { kScan, kSwitch, kScanCommand };

  // Creates a worker (a scan worker for an empty MAC text), attaches the
  // handlers, stores it in CurrentWorker, sets StartTime and starts it. In the
  // HTTP mode, where one worker follows another, a worker takes only the
  // answers to its own datagrams. A worker that cannot start leaves no
  // current worker and the error goes on.
  void StartWorker(const std::string& mac_address, Handlers handlers);
  // StartWorker for a caller that already holds WorkerLock, so that no other
  // thread can look for the current worker between the bind of the device
  // port and the store in CurrentWorker.
  void StartWorkerLocked(const std::string& mac_address, Handlers handlers);
  // StartWorker, then the line that announces the worker (unless quiet);
  // lines of the worker's first answers wait until that line is out.
  void StartAnnouncedWorker(const std::string& mac_address, Handlers handlers, const std::string& line);
  void SendControl();
  void StopCurrentWorker();
  void StopTimedOutWorker();
  std::int64_t ElapsedSeconds();
  std::int64_t SecondsSince(Clock::TimePoint start);  // whole seconds, truncated
  bool ConsoleModeGiven() const;  // -s, -o, -f, --all or --state

  // Device event reactions (listener thread; OnDestroy on the worker's thread).
  void OnDiscovered(const std::string& ip_address);
  void OnControlled(const std::string& ip_address, std::int32_t state);
  // `answers_request`: the scan answers the waiting HTTP request (a /scan
  // command's worker), not only the MAC page.
  void OnScanned(const std::string& ip_address, const std::string& mac_address, std::int32_t state,
                 bool answers_request);
  void OnDestroy(TTavro* sender);
  // A scan answer of a socket list (-s --all, GET /sockets): taken into the
  // collection, and if its MAC text is new, written as a console line or
  // handed to the server as the list so far.
  void Collect(const ScannedSocket& socket);

  // The HTTP server's command event (the server's thread).
  void OnCommand(const std::string& mac_address, const std::string& command);

  void Say(const std::string& line) const;  // a line that quiet mode suppresses

  const CommandLineParameters CommandLine;
  Clock& Time;  // safe to call from any thread
  bool Terminated = false;  // main thread only
  bool SetupDone = false;   // main thread only
  Outcome Result = Outcome::kDone;  // main thread only

  // Set by Setup before any worker or server thread starts; read-only after.
  std::int32_t Timeout = kDefaultTimeout;
  std::int32_t Port = kDefaultPort;
  bool Verbose = true;
  std::int32_t ListenPort = 0;
  std::string QueryAddress = kBroadcastAddress;  // where every worker's scans and discoveries go

  // Result flags: only ever go from false to true; release writes, acquire reads.
  std::atomic<bool> ControlArmed{false};
  std::atomic<bool> Scanned{false};
  std::atomic<bool> Controlled{false};
  std::atomic<bool> Found{false};

  // Written only while no worker runs (Setup, OnCommand); handlers read them.
  // Command is "scan", "on", "off", "close", "sockets" (a socket list) or
  // "state" (one socket's scan answer, the socket of WantedMacAddress).
  std::string Command;
  std::string WantedMacAddress;  // output form, 17 characters

  // The sockets of the socket list in progress; it has its own lock.
  SocketCollection Collection;

  std::mutex WorkerLock;                  // guards CurrentWorker and StartTime
  std::condition_variable WorkerCleared;  // OnDestroy cleared CurrentWorker
  TTavro* CurrentWorker = nullptr;        // the running worker; it frees itself
  Clock::TimePoint StartTime{};

  // Set once before the server starts and never changed; lives until the
  // process ends.
  THTTPServer* Server = nullptr;

  // Tests set it (through TavroCtlTestAccess) to run on the main thread once
  // the server accepts requests, before the start-up scan is the current
  // worker; empty otherwise.
  std::function<void()> ServerStarted;
};

}  // namespace tavro
