// Everything that differs between the platforms the program runs on: its own
// path, its version record, the standard output, the process's limits and
// allocator, and the end of the process. Each operation does what it is
// asked; what the process needs is decided by the program's entry. One file
// per platform implements it (platform_posix.cpp, platform_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavro::platform {

// Characters that separate the components of a file path.
#ifdef _WIN32
inline constexpr const char* kPathSeparators = "\\/";
#else
inline constexpr const char* kPathSeparators = "/";
#endif

struct FileVersion {
  std::uint16_t Major = 0;
  std::uint16_t Minor = 0;
  std::uint16_t Release = 0;
  std::uint16_t Build = 0;
};

// The full path of the running program's executable file.
std::string ProgramPath();

// The file version from the program's own version record, read on every call.
// Throws std::runtime_error "Resource \"1\" not found" when there is none.
FileVersion ReadFileVersion();

// Writes `text` to standard output and flushes it. "\n" ends a line: on
// Windows standard output is in text mode, so the C runtime writes it as the
// system's CR LF. Lines are kept whole by the console (util/console.h), the
// one caller.
void WriteStandardOutput(std::string_view text);

// Prepares what sockets need before their first use, where the system needs
// that (Winsock). Called once at process start, before any other thread
// exists.
void InitializeProcess();

// Makes a write to a pipe or socket whose reader has gone fail with an error
// instead of ending the process, where the system has a signal for it
// (SIGPIPE). Called once at process start, before any other thread exists.
void IgnoreBrokenPipe();

// Raises the soft limit of open descriptors to the hard limit, which is what
// the system grants this process. Best effort: where the system refuses, or
// has no such limit, nothing changes.
void RaiseOpenFileLimit();

// Sizes the process's table of descriptors for `count` of them at once,
// capped at the soft limit, where the system grows the table in steps as
// descriptors are opened (Linux): a step taken while the process has several
// threads waits until every processor has passed a quiescent point, which
// under a burst of new connections holds up every accept behind it. Opens
// nothing that stays open. Best effort. Best called while the process has one
// thread, when the step waits for nobody.
void ReserveDescriptorTable(int count);

// Lets the allocator keep at most `count` arenas for the threads of the
// process, where it has arenas (glibc); nothing elsewhere. Before any other
// thread exists.
void LimitAllocatorArenas(int count);

// Lets the allocator hand free memory at the top of its heaps back to the
// system as soon as more than `bytes` of it lie there, where it keeps such
// memory (glibc); nothing elsewhere. Before any other thread exists.
void ReturnFreeMemoryAbove(std::size_t bytes);

// Flushes standard output and ends the process with `code` at once, without
// running static destructors or waiting for other threads, which may still be
// using what those destructors would free.
[[noreturn]] void EndProcess(int code);

}  // namespace tavro::platform
