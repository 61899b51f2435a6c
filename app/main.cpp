// Process entry: create the application object, run its loop, end the process.
#include <exception>

#include "app/command_line.h"
#include "app/error_report.h"
#include "app/hide_credentials.h"
#include "app/tavroctl.h"
#include "util/console.h"
#include "util/platform.h"
#include "util/product.h"

int main(int argc, char** argv) {
  tavro::platform::InitializeProcess();
  auto* application = new tavro::TTavroCtl(tavro::TCommandLine::FromArgv(argc, argv));
  tavro::HideCredentials(argc, argv);  // the options are copied; ps need not show the password
  application->Title = tavro::kApplicationTitle;
  try {
    application->Run();
  } catch (const std::exception& error) {
    for (const std::string& line : tavro::ErrorReportLines(error)) tavro::WriteLine(line);
  }
  // Worker and server threads may still be running and calling into the
  // application object, so it is not freed: the process simply ends.
  tavro::platform::EndProcess(0);
}
