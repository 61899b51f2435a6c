// Linux (and other ELF systems): the program path from /proc, the version
// record from the program's "tavro_version" section, the limit of open
// descriptors, and glibc's allocator settings.
#include <sys/resource.h>
#include <unistd.h>
#ifdef __GLIBC__  // known once a system header is in
#include <malloc.h>
#endif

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

// glibc gives threads up to eight allocation arenas per core, and each keeps
// memory after it is freed. The HTTP mode runs a thread per connection, and
// those threads mostly wait: a few arenas serve them with little contention,
// and a burst of clients then leaves little behind (see ReleaseFreeMemory).
void LimitAllocatorArenas() {
#ifdef __GLIBC__
  constexpr int kArenaLimit = 4;
  mallopt(M_ARENA_MAX, kArenaLimit);
#endif
}

// The HTTP listener gives every connection a thread and a few descriptors,
// with no limit on connections; the usual soft limit of 1024 descriptors
// would cap it at a few hundred clients at once. The hard limit is what the
// system grants this process, so take all of it. Best effort: where the
// system refuses (macOS caps the soft limit at OPEN_MAX), the soft limit
// stays as it was.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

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
  WriteConsoleLineAfter([] {}, line);
}

void WriteConsoleLineAfter(const std::function<void()>& action, std::string_view line) {
  std::string text(line);
  text += '\n';
  std::lock_guard<std::mutex> lock(ConsoleLock);
  action();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void InitializeProcess() {
  LimitAllocatorArenas();
  RaiseOpenFileLimit();
}

void ReleaseFreeMemory() {
#ifdef __GLIBC__
  // glibc keeps what threads freed in their arenas; only a trim returns it.
  malloc_trim(0);
#endif
}

void EndProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace tavro::platform
