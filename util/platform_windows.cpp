// Windows: the program path from its own module, the version record from the
// program's VERSIONINFO resource, Winsock started once at process start.
#include <winsock2.h>
#include <windows.h>
#include <winver.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/platform.h"

namespace tavro::platform {
namespace {

// Identifier of the version resource (its type is RT_VERSION, 16).
constexpr WORD kVersionResourceId = 1;

// Guards standard output, so that the process never ends half-way through a
// write (see EndProcess).
std::mutex OutputLock;

[[noreturn]] void ThrowResourceNotFound() {
  throw std::runtime_error("Resource \"" + std::to_string(kVersionResourceId) + "\" not found");
}

// The bytes of the program's own version resource, copied: the version API may
// write into the block it is given, and the loaded resource is read-only.
// Nothing that the loader hands out here needs releasing; the copy is ours.
std::vector<unsigned char> CopyVersionResource() {
  const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(kVersionResourceId), MAKEINTRESOURCEW(16));
  if (found == nullptr) ThrowResourceNotFound();
  const DWORD size = SizeofResource(nullptr, found);
  const HGLOBAL loaded = LoadResource(nullptr, found);
  const void* data = loaded == nullptr ? nullptr : LockResource(loaded);
  if (data == nullptr || size == 0) ThrowResourceNotFound();
  const auto* first = static_cast<const unsigned char*>(data);
  return std::vector<unsigned char>(first, first + size);
}

}  // namespace

std::string ProgramPath() {
  // Texts are 8-bit in this program, so the path is taken as the system's
  // 8-bit (ANSI) text, as it is.
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);  // cut short: try again with more room
  }
}

FileVersion ReadFileVersion() {
  std::vector<unsigned char> block = CopyVersionResource();
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != VS_FFI_SIGNATURE) {
    throw std::runtime_error("Resource \"" + std::to_string(kVersionResourceId) + "\" holds no file version");
  }
  // Major and minor share the first word, release and build the second.
  return FileVersion{HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS),
                     LOWORD(info->dwFileVersionLS)};
}

void WriteStandardOutput(std::string_view text) {
  std::lock_guard<std::mutex> lock(OutputLock);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void InitializeProcess() {
  // Winsock 2.2 for every socket of the process. Never cleaned up: the process
  // ends without it. Should it fail, each socket call reports the error itself.
  WSADATA winsock;
  WSAStartup(MAKEWORD(2, 2), &winsock);
}

void IgnoreBrokenPipe() {
  // Windows has no such signal: the write fails with an error.
}

void RaiseOpenFileLimit() {
  // Sockets are handles, which have no such limit.
}

void ReserveDescriptorTable(int) {
  // Handles live in a table that the system grows without such waits.
}

void LimitAllocatorArenas(int) {
  // The Windows heap has no arenas to limit.
}

void ReturnFreeMemoryAbove(std::size_t) {
  // The Windows heap decommits large free blocks by itself.
}

void EndProcess(int code) {
  // Holding the output lock means no other thread is half-way through a line.
  OutputLock.lock();
  std::fflush(stdout);
  std::fflush(stderr);
  // Unlike ExitProcess, this runs no exit handlers and no library clean-up,
  // which could wait for a lock that a stopped thread still holds.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));  // not reached
}

}  // namespace tavro::platform
