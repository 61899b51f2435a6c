// Linux (and other ELF systems): the program path from /proc, the version
// record from the program's "tavro_version" section, the limit of open
// descriptors, and glibc's allocator settings.
#include <sys/resource.h>
#include <unistd.h>
#ifdef __GLIBC__  // known once a system header is in
#include <malloc.h>
#include <pthread.h>
#endif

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

void LimitAllocatorArenas([[maybe_unused]] int count) {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, count);
#endif
}

void ReleaseFreeMemory() {
#ifdef __GLIBC__
  // glibc keeps what threads freed in their arenas; only a trim returns it.
  malloc_trim(0);
#endif
}

#ifdef __GLIBC__
namespace {

// glibc caches ended threads' stacks up to a limit (the tunable
// glibc.pthread.stack_cache_size, 40 MiB by default) and, once the cache
// grows beyond it, frees unused stacks, oldest first, until it is within the
// limit again. A joined thread whose stack alone is larger than the limit
// therefore takes every cached stack with it, its own last. Only the pages
// the thread touches become resident.
constexpr std::size_t kStackBeyondCacheLimit = 64 * 1024 * 1024;

void* EndAtOnce(void*) { return nullptr; }

}  // namespace
#endif

void ReleaseCachedThreadStacks() {
#ifdef __GLIBC__
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  pthread_t thread;
  // Best effort: where the system grants no such stack, the cache stays.
  if (pthread_attr_setstacksize(&attributes, kStackBeyondCacheLimit) == 0 &&
      pthread_create(&thread, &attributes, &EndAtOnce, nullptr) == 0) {
    pthread_join(thread, nullptr);
  }
  pthread_attr_destroy(&attributes);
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
