// Linux (and other ELF systems): the program path from /proc, the version
// record from the program's "tavro_version" section.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/platform.h"
#include "util/version_record.h"

// Defined by the linker when some object puts data into "tavro_version".
extern "C" {
extern const tavro::VersionRecord __start_tavro_version[] __attribute__((weak));
extern const tavro::VersionRecord __stop_tavro_version[] __attribute__((weak));
}

namespace tavro::platform {
namespace {

// Guards standard output, so that lines from different threads never mix.
std::mutex ConsoleLock;

}  // namespace

std::string ProgramPath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

FileVersion ReadFileVersion() {
  // Read through volatile so that every call looks at the program image again.
  const volatile VersionRecord* first = __start_tavro_version;
  const volatile VersionRecord* last = __stop_tavro_version;
  if (first == nullptr || last == nullptr || last - first < 1 || first->magic != kVersionRecordMagic) {
    throw std::runtime_error("Resource \"1\" not found");
  }
  return FileVersion{first->major, first->minor, first->release, first->build};
}

void WriteConsoleLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::lock_guard<std::mutex> lock(ConsoleLock);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void InitializeProcess() {}

void EndProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace tavro::platform
