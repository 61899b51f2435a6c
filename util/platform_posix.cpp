// Linux (and other ELF systems): the program path from /proc, the version
// record from the program's "tavro_version" section, the limit of open
// descriptors and their table, and glibc's allocator settings.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __GLIBC__  // known once a system header is in
#include <malloc.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
  if (first == nullptr || last == nullptr || last - first < 1 || first->Magic != kVersionRecordMagic) {
    throw std::runtime_error("Resource \"1\" not found");
  }
  return FileVersion{first->Major, first->Minor, first->Release, first->Build};
}

void WriteStandardOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void InitializeProcess() {}

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);  // refused on macOS beyond OPEN_MAX: the limit stays
}

void ReserveDescriptorTable([[maybe_unused]] int count) {
#ifdef __linux__
  // The table grows to hold the highest descriptor opened, and never shrinks:
  // a copy of any descriptor at the top, closed at once, leaves it that large.
  rlimit limit{};
  if (count < 2 || getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const auto highest = static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(count), limit.rlim_cur) - 1);
  const int any = open("/", O_RDONLY | O_CLOEXEC);
  if (any < 0) return;
  const int top = fcntl(any, F_DUPFD_CLOEXEC, highest);
  if (top >= 0) close(top);
  close(any);
#endif
}

void LimitAllocatorArenas([[maybe_unused]] int count) {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, count);
#endif
}

void ReturnFreeMemoryAbove([[maybe_unused]] std::size_t bytes) {
#ifdef __GLIBC__
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(bytes));
#endif
}

void EndProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace tavro::platform
