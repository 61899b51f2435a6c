#include "app/tavroctl.h"

#include <stdexcept>

#include "app/help_text.h"
#include "app/int_conversion.h"
#include "app/option_defaults.h"
#include "app/scan_answer_text.h"
#include "device/mac_address.h"
#include "device/tavro.h"
#include "httpd/http_server.h"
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

int TTavroCtl::ExitCode() const {
  return CommandLine.LongOptionGiven("exit-status") ? static_cast<int>(Result) : 0;
}

int TTavroCtl::ExitCode(const std::exception& error) const {
  if (!CommandLine.LongOptionGiven("exit-status")) return 0;
  // What ParseMacAddress throws for a MAC text of the right length.
  const bool mac_text = dynamic_cast<const ConversionError*>(&error) != nullptr ||
                        dynamic_cast<const std::invalid_argument*>(&error) != nullptr;
  if (mac_text) return static_cast<int>(Outcome::kInvalid);
  return static_cast<int>(SetupDone ? Outcome::kNotFound : Outcome::kCouldNotStart);
}

void TTavroCtl::Setup() {
  const std::string long_options = std::string(kLongOptions) + " " + kLongOnlyOptions;
  if (!CommandLine.ValidateOptions(kShortOptions, long_options).empty()) {
    WriteLine("Invalid option");
    EndRun(Outcome::kInvalid);
    return;
  }
  if (CommandLine.OptionGiven('h', "help") || CommandLine.ParameterCount() == 0) {
    PrintHelp();
    Quit();
    return;
  }
  if (CommandLine.LongOptionGiven("version")) {
    WriteLine(ProgramTitle());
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
  if (CommandLine.LongOptionGiven("host") && !ReadQueryAddress()) return;
  if (ListenPort != 0) {
    StartHttpMode();
  } else if (CommandLine.LongOptionGiven("state")) {
    StartStateMode();
  } else if (CommandLine.OptionGiven('s', "scan") || CommandLine.LongOptionGiven("all")) {
    StartScanMode();
  } else if (CommandLine.OptionGiven('o', "on") || CommandLine.OptionGiven('f', "off")) {
    StartSwitchMode();
  }
  // Otherwise a valid command line selected no mode: every step only pauses.
}

bool TTavroCtl::ReadQueryAddress() {
  const std::string address = CommandLine.LongOptionValue("host");
  if (!IsIpv4Address(address)) {
    WriteLine("Invalid host address!");
    EndRun(Outcome::kInvalid);
    return false;
  }
  QueryAddress = address;
  return true;
}

void TTavroCtl::StartScanMode() {
  if (CommandLine.LongOptionGiven("all")) {
    Command = "sockets";
    Collection.Open(Time.Now() + kCollectionTime);
  } else {
    Command = "scan";
  }
  StartAnnouncedWorker("", Handlers::kScan, "Scanning...");
}

// A scan whose answers count only from the socket asked for; the MAC text is
// checked as -o and -f check theirs.
void TTavroCtl::StartStateMode() {
  const std::string mac_address = CommandLine.LongOptionValue("state");
  if (mac_address.size() != kMacTextLength) {
    WriteLine("Invalid MacAddress!");
    EndRun(Outcome::kInvalid);
    return;
  }
  Command = "state";
  WantedMacAddress = FormatMacAddress(ParseMacAddress(mac_address));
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
    EndRun(Outcome::kInvalid);
    return;
  }
  StartAnnouncedWorker(mac_address, Handlers::kSwitch, "Discovering...");
}

void TTavroCtl::HttpStep() {
  StopTimedOutWorker();
  // A socket list is answered at the first step once its time is over.
  Collection.CloseIfDue(Time.Now(), [this](const SocketCollection::Sockets& sockets) {
    Server->SetResponse(SocketsResultText(sockets));
  });
  Time.Pause(kStepPause);
}

// The check and the stop in one hold of the lock: a command's worker started
// in between has a new StartTime and must not be stopped with the old one.
void TTavroCtl::StopTimedOutWorker() {
  std::lock_guard<std::mutex> lock(WorkerLock);
  if (CurrentWorker != nullptr && SecondsSince(StartTime) > Timeout) CurrentWorker->Stop();
}

void TTavroCtl::ConsoleStep() {
  if (Command == "sockets") return CollectionStep();
  if (ConsoleModeGiven() && ElapsedSeconds() > Timeout) {
    bool finished;
    {
      std::lock_guard<std::mutex> lock(WorkerLock);
      finished = CurrentWorker == nullptr || CurrentWorker->Finished();
      if (!finished) CurrentWorker->Stop();
    }
    if (finished) {
      if (!Scanned.load(std::memory_order_acquire) && !Controlled.load(std::memory_order_acquire)) {
        WriteLine(Found.load(std::memory_order_acquire) ? "no response!" : "not found!");
        Result = Outcome::kNotFound;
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

// Every answer has had its line by the end: the lines are written inside the
// collection, which takes none after its close. The worker is not waited for.
void TTavroCtl::CollectionStep() {
  bool found = false;
  const auto note = [&found](const SocketCollection::Sockets& sockets) { found = !sockets.empty(); };
  const bool over = ElapsedSeconds() > Timeout ? Collection.Close(note) : Collection.CloseIfDue(Time.Now(), note);
  if (!over) {
    Time.Pause(kStepPause);
    return;
  }
  StopCurrentWorker();
  if (!found) {
    WriteLine("not found!");
    Result = Outcome::kNotFound;
  }
  Quit();
}

void TTavroCtl::EndRun(Outcome outcome) {
  Result = outcome;
  Quit();
}

bool TTavroCtl::ConsoleModeGiven() const {
  return CommandLine.OptionGiven('s', "scan") || CommandLine.OptionGiven('o', "on") ||
         CommandLine.OptionGiven('f', "off") || CommandLine.LongOptionGiven("all") ||
         CommandLine.LongOptionGiven("state");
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
  worker->QueryAddress = QueryAddress;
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
