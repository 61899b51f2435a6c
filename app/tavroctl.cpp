#include "app/tavroctl.h"

#include "app/help_text.h"
#include "app/int_conversion.h"
#include "app/option_defaults.h"
#include "device/tavro.h"
#include "util/console.h"
#include "util/version.h"

namespace tavro {
namespace {

constexpr std::chrono::milliseconds kStepPause(500);
constexpr std::size_t kMacTextLength = 17;

}  // namespace

TTavroCtl::TTavroCtl(CommandLineParameters command_line, Clock& time)
    : CommandLine(std::move(command_line)), Time(time) {}

void TTavroCtl::Run() {
  while (!Terminated) RunStep();
}

void TTavroCtl::RunStep() {
  if (!SetupDone) {
    Setup();
    SetupDone = true;
    if (Terminated) return;
  }
  if (ListenPort != 0) {
    HttpStep();
  } else {
    ConsoleStep();
  }
}

void TTavroCtl::PrintHelp() {
  // The first line is empty and goes out before the title reads the version,
  // so a missing version record leaves the help incomplete, not absent.
  WriteLine("");
  const std::vector<std::string> lines = HelpLines(ProgramFileName(), ProgramTitle());
  for (std::size_t i = 1; i < lines.size(); ++i) WriteLine(lines[i]);
}

void TTavroCtl::Setup() {
  if (!CommandLine.ValidateOptions(kShortOptions, kLongOptions).empty()) {
    WriteLine("Invalid option");
    Quit();
    return;
  }
  if (CommandLine.OptionGiven('h', "help") || CommandLine.ParameterCount() == 0) {
    PrintHelp();
    Quit();
    return;
  }
  Verbose = !CommandLine.OptionGiven('q', "quiet");
  if (CommandLine.OptionGiven('t', "timeout")) {
    Timeout = IntegerValue(CommandLine.OptionValue('t', "timeout"), kDefaultTimeout);
  }
  if (CommandLine.OptionGiven('p', "port")) {
    Port = IntegerValue(CommandLine.OptionValue('p', "port"), kDefaultPort);
  }
  if (CommandLine.OptionGiven('l', "listen") && !CommandLine.OptionValue('l', "listen").empty()) {
    ListenPort = IntegerValue(CommandLine.OptionValue('l', "listen"), 0);
  }
  if (ListenPort != 0) {
    StartHttpMode();
  } else if (CommandLine.OptionGiven('s', "scan")) {
    StartScanMode();
  } else if (CommandLine.OptionGiven('o', "on") || CommandLine.OptionGiven('f', "off")) {
    StartSwitchMode();
  }
  // Otherwise a valid command line selected no mode: every step only pauses.
}

void TTavroCtl::StartScanMode() {
  Command = "scan";
  StartAnnouncedWorker("", Handlers::kScan, "Scanning...");
}

void TTavroCtl::StartSwitchMode() {
  std::string mac_address;
  if (CommandLine.OptionGiven('o', "on")) {
    Command = "on";
    mac_address = CommandLine.OptionValue('o', "on");
  } else {
    Command = "off";
    mac_address = CommandLine.OptionValue('f', "off");
  }
  if (mac_address.size() != kMacTextLength) {
    WriteLine("Invalid MacAddress!");
    Quit();
    return;
  }
  StartAnnouncedWorker(mac_address, Handlers::kSwitch, "Discovering...");
}

void TTavroCtl::HttpStep() {
  StopTimedOutWorker();
  Time.Pause(kStepPause);
}

// The check and the stop in one hold of the lock: a command's worker started
// in between has a new StartTime and must not be stopped with the old one.
void TTavroCtl::StopTimedOutWorker() {
  std::lock_guard<std::mutex> lock(WorkerLock);
  if (CurrentWorker != nullptr && SecondsSince(StartTime) > Timeout) CurrentWorker->Stop();
}

void TTavroCtl::ConsoleStep() {
  if (SwitchOrScanGiven() && ElapsedSeconds() > Timeout) {
    bool finished;
    {
      std::lock_guard<std::mutex> lock(WorkerLock);
      finished = CurrentWorker == nullptr || CurrentWorker->Finished();
      if (!finished) CurrentWorker->Stop();
    }
    if (finished) {
      if (!Scanned.load(std::memory_order_acquire) && !Controlled.load(std::memory_order_acquire)) {
        WriteLine(Found.load(std::memory_order_acquire) ? "no response!" : "not found!");
      }
      Quit();
    }
    return;  // after the time-out, no pause: keep asking until the worker has ended
  }
  if (!Controlled.load(std::memory_order_acquire) && ControlArmed.load(std::memory_order_acquire)) {
    SendControl();
  }
  if (Scanned.load(std::memory_order_acquire) || Controlled.load(std::memory_order_acquire)) Quit();
  Time.Pause(kStepPause);
}

bool TTavroCtl::SwitchOrScanGiven() const {
  return CommandLine.OptionGiven('s', "scan") || CommandLine.OptionGiven('o', "on") ||
         CommandLine.OptionGiven('f', "off");
}

void TTavroCtl::StartWorker(const std::string& mac_address, Handlers handlers) {
  std::lock_guard<std::mutex> lock(WorkerLock);
  StartWorkerLocked(mac_address, handlers);
}

void TTavroCtl::StartWorkerLocked(const std::string& mac_address, Handlers handlers) {
  TTavro* worker = TTavro::Create(mac_address, Port);
  worker->OnDestroy = [this](TTavro* sender) { OnDestroy(sender); };
  if (handlers != Handlers::kSwitch) {
    // Only a /scan command's worker answers an HTTP request: the start-up
    // scan's answer may come while a command already waits for its own.
    const bool answers_request = handlers == Handlers::kScanCommand;
    worker->OnScanned = [this, answers_request](const std::string& ip, const std::string& mac, std::int32_t state) {
      OnScanned(ip, mac, state, answers_request);
    };
  }
  if (handlers != Handlers::kScan) {
    worker->OnDiscovered = [this](const std::string& ip) { OnDiscovered(ip); };
  }
  if (handlers != Handlers::kScan) {
    worker->OnControlled = [this](const std::string& ip, std::int32_t state) { OnControlled(ip, state); };
  }
  worker->Verbose = Verbose;
  worker->OwnAnswersOnly = ListenPort != 0;
  worker->Time = &Time;
  CurrentWorker = worker;
  StartTime = Time.Now();
  try {
    worker->Start();
  } catch (...) {
    // It has released the port, raises no OnDestroy and frees itself.
    CurrentWorker = nullptr;
    throw;
  }
}

void TTavroCtl::StartAnnouncedWorker(const std::string& mac_address, Handlers handlers, const std::string& line) {
  if (!Verbose) {
    StartWorker(mac_address, handlers);
    return;
  }
  // A socket can answer before this thread gets to write the line; the
  // answer's line must still come second.
  WriteLineAfter([&] { StartWorker(mac_address, handlers); }, line);
}

void TTavroCtl::SendControl() {
  std::lock_guard<std::mutex> lock(WorkerLock);
  if (CurrentWorker == nullptr) return;
  if (Command == "on") {
    CurrentWorker->TurnOn();
  } else if (Command == "off") {
    CurrentWorker->TurnOff();
  }
}

void TTavroCtl::StopCurrentWorker() {
  std::lock_guard<std::mutex> lock(WorkerLock);
  if (CurrentWorker != nullptr) CurrentWorker->Stop();
}

std::int64_t TTavroCtl::ElapsedSeconds() {
  Clock::TimePoint start;
  {
    std::lock_guard<std::mutex> lock(WorkerLock);
    start = StartTime;
  }
  return SecondsSince(start);
}

std::int64_t TTavroCtl::SecondsSince(Clock::TimePoint start) {
  return std::chrono::duration_cast<std::chrono::seconds>(Time.Now() - start).count();
}

void TTavroCtl::Say(const std::string& line) const {
  if (Verbose) WriteLine(line);
}

}  // namespace tavro
