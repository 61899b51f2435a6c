// Process entry: tune the process, create the application object, run its
// loop, end the process.
#include <cstddef>
#include <exception>

#include "app/command_line.h"
#include "app/error_report.h"
#include "app/hide_credentials.h"
#include "app/tavroctl.h"
#include "util/console.h"
#include "util/platform.h"
#include "util/product.h"

namespace {

// glibc gives threads up to eight allocation arenas per core, and each keeps
// memory after it is freed. The HTTP mode's threads allocate little, and a
// trim after a burst gives back the free memory at the top of the main arena
// only, so one arena serves them all (bench/RESULTS.md).
constexpr int kAllocatorArenas = 1;

// Free memory at the top of a heap beyond this goes back to the system at
// once, so that what a burst of connections allocated and freed does not
// stay with the process (the allocator's own threshold grows with the
// largest blocks it has seen).
constexpr std::size_t kFreeMemoryKept = 128 * 1024;

// Readies the process for many HTTP clients at once, before any other thread
// exists. The listener holds a socket for every connection, with no limit on
// connections; the usual soft limit of 1024 descriptors would cap it at about
// a thousand clients at once, so the process takes all the system grants it.
// A server must not end because the reader of its console lines has gone:
// such a line is lost, nothing more.
void TuneProcess() {
  tavro::platform::InitializeProcess();
  tavro::platform::IgnoreBrokenPipe();
  tavro::platform::LimitAllocatorArenas(kAllocatorArenas);
  tavro::platform::ReturnFreeMemoryAbove(kFreeMemoryKept);
  tavro::platform::RaiseOpenFileLimit();
}

}  // namespace

int main(int argc, char** argv) {
  TuneProcess();
  auto* application = new tavro::TTavroCtl(tavro::CommandLineParameters::FromArgv(argc, argv));
  tavro::HideCredentials(argc, argv);  // the options are copied; ps need not show the password
  application->Title = tavro::kApplicationTitle;
  int exit_code = 0;
  try {
    application->Run();
    exit_code = application->ExitCode();
  } catch (const std::exception& error) {
    for (const std::string& line : tavro::ErrorReportLines(error)) tavro::WriteLine(line);
    exit_code = application->ExitCode(error);
  }
  // Worker and server threads may still be running and calling into the
  // application object, so it is not freed: the process simply ends, once
  // its lines are out.
  tavro::FlushConsole();
  tavro::platform::EndProcess(exit_code);
}
