// The console modes of TavroCtl.exe under wine, inside a private lab, against
// a simulated socket: the table of every build (console_table.h).
#include "tests/e2e/console_table.h"
#include "tests/windows_e2e/wine_scenario.h"

namespace tavro::test {
namespace {

using WindowsConsole = ConsoleTable<WineScenario>;

TEST_P(WindowsConsole, PrintsTheLinesAndSendsTheBytes) { RunCase(kWineRunLimit); }

// The help names the file as Windows reports it, extension included.
INSTANTIATE_TEST_SUITE_P(Table, WindowsConsole, ::testing::ValuesIn(ConsoleCases("TavroCtl.exe")), CaseName);

}  // namespace
}  // namespace tavro::test
