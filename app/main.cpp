#include "util/console.h"
#include "util/version.h"

int main() {
  tavro::platform::InitializeProcess();
  tavro::WriteLine(tavro::ProgramTitle());
  tavro::platform::EndProcess(0);
}
