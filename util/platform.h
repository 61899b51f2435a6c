// Everything that differs between the platforms the program runs on: its own
// path, its version record, the console and the end of the process. One file
// per platform implements it (platform_posix.cpp, platform_windows.cpp).
#pragma once

#include <cstdint>
#include <functional>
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
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t release = 0;
  std::uint16_t build = 0;
};

// The full path of the running program's executable file.
std::string ProgramPath();

// The file version from the program's own version record, read on every call.
// Throws std::runtime_error "Resource \"1\" not found" when there is none.
FileVersion ReadFileVersion();

// Writes `line` and a line end to standard output as one piece and flushes it.
// Safe to call from any thread; lines never mix.
void WriteConsoleLine(std::string_view line);

// Runs `action`, then writes `line` as WriteConsoleLine does, with no other
// line in between: a line that another thread writes meanwhile waits until
// this one is out. `action` must not write to the console. When it throws,
// the line is not written and the exception passes on.
void WriteConsoleLineAfter(const std::function<void()>& action, std::string_view line);

// Prepares sockets and the console, and readies the process for many HTTP
// clients at once: on POSIX systems it raises the soft limit of open
// descriptors to the hard limit, and with glibc it caps the allocator's
// arenas. Called once at process start, before any other thread exists.
void InitializeProcess();

// Hands memory that the allocator keeps after it was freed back to the
// system, where the C library allows that: for quiet moments after a burst of
// work that many threads allocated for. Any thread; it may take a moment.
void ReleaseFreeMemory();

// Flushes standard output and ends the process with `code` at once, without
// running static destructors or waiting for other threads, which may still be
// using what those destructors would free.
[[noreturn]] void EndProcess(int code);

}  // namespace tavro::platform
