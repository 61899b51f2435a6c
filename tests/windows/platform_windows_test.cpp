// The Windows platform layer, in a program that carries the real version
// resource of the build.
#include <fcntl.h>
#include <io.h>
#include <winsock2.h>
#include <windows.h>
#include <winver.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "util/console.h"
#include "util/platform.h"
#include "util/version.h"

namespace tavro::platform {
namespace {

constexpr const char* kTestProgram = "windows_platform_tests";

// A copy of this program's version resource, for looking into it beyond what
// the program itself reads.
std::vector<unsigned char> OwnVersionResource() {
  const HRSRC found = FindResourceExW(nullptr, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1),
                                      MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  if (found == nullptr) return {};
  const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, found)));
  return std::vector<unsigned char>(data, data + SizeofResource(nullptr, found));
}

// The text stored under `name` in the resource's language neutral table.
std::wstring VersionText(std::vector<unsigned char>& block, const std::wstring& name) {
  const std::wstring path = L"\\StringFileInfo\\000004B0\\" + name;
  wchar_t* text = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &length) || text == nullptr) {
    return L"(missing)";
  }
  return std::wstring(text);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A file of its own for each test. The name is the same in the child process
// of a death test, so that both sides find it.
std::string TemporaryFile(const char* purpose) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + "tavro-platform-" + purpose + ".txt";
}

// Standard output sent to a file opened in text mode, as the C runtime opens
// a program's standard output, for as long as the object lives.
class StdoutToFile {
 public:
  explicit StdoutToFile(const std::string& path) {
    std::fflush(stdout);
    saved_ = _dup(_fileno(stdout));
    const int file = _open(path.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_TEXT, 0600);
    _dup2(file, _fileno(stdout));
    _close(file);
  }
  ~StdoutToFile() {
    std::fflush(stdout);
    _dup2(saved_, _fileno(stdout));
    _close(saved_);
  }
  StdoutToFile(const StdoutToFile&) = delete;
  StdoutToFile& operator=(const StdoutToFile&) = delete;

 private:
  int saved_;  // the original standard output
};

TEST(ReadFileVersion, ReadsTheFourNumbersOfTheResource) {
  const FileVersion version = ReadFileVersion();
  EXPECT_EQ(version.Major, 1);
  EXPECT_EQ(version.Minor, 0);
  EXPECT_EQ(version.Release, 0);
  EXPECT_EQ(version.Build, 0);
  EXPECT_EQ(GetVersionString(), "1.0.0.0");
}

TEST(VersionResource, IsLanguageNeutralWithProductVersionZero) {
  std::vector<unsigned char> block = OwnVersionResource();
  ASSERT_FALSE(block.empty()) << "no language neutral version resource 1";
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(info->dwProductVersionMS, 0u);
  EXPECT_EQ(info->dwProductVersionLS, 0u);
  EXPECT_EQ(info->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(VersionResource, HoldsTheVersionTexts) {
  std::vector<unsigned char> block = OwnVersionResource();
  ASSERT_FALSE(block.empty());
  const struct {
    const wchar_t* name;
    const wchar_t* text;
  } kTexts[] = {
      {L"FileDescription", L"TavroControl"}, {L"OriginalFilename", L"TavroCtl.exe"}, {L"InternalName", L"TavroCtl"},
      {L"ProductName", L"TavroControl"},     {L"FileVersion", L"1.0.0.0"},           {L"ProductVersion", L"0.0.0.0"},
  };
  for (const auto& entry : kTexts) {
    EXPECT_EQ(VersionText(block, entry.name), entry.text) << "text " << testing::PrintToString(std::wstring(entry.name));
  }
  // Who made it, and the licence under which it may be passed on.
  EXPECT_THAT(VersionText(block, L"CompanyName"), testing::HasSubstr(L"TavroCtl"));
  EXPECT_EQ(VersionText(block, L"LegalCopyright"),
            L"Copyright (C) 2026 The TavroCtl authors. Released under the MIT License.");
}

TEST(ProgramPath, IsTheFullPathOfTheExe) {
  const std::string path = ProgramPath();
  ASSERT_GE(path.size(), 3u);
  EXPECT_EQ(path.substr(1, 2), ":\\") << path;
  EXPECT_THAT(path, testing::EndsWith(std::string("\\") + kTestProgram + ".exe"));
}

TEST(ProgramTitle, DropsTheExeExtension) {
  EXPECT_EQ(ProgramFileName(), std::string(kTestProgram) + ".exe");
  EXPECT_EQ(ProgramTitle(), std::string(kTestProgram) + " v1.0.0.0");
}

TEST(InitializeProcess, MakesSocketsAvailable) {
  InitializeProcess();
  const SOCKET handle = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  EXPECT_NE(handle, INVALID_SOCKET) << "Winsock error " << WSAGetLastError();
  if (handle != INVALID_SOCKET) closesocket(handle);
}

TEST(WriteLine, WritesWholeLinesEndingInCrLfFromManyThreads) {
  const std::string path = TemporaryFile("console");
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 200;
  {
    StdoutToFile redirect(path);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t] {
        // Long enough that a line written in pieces would interleave.
        const std::string line = "thread " + std::to_string(t) + " " + std::string(300, static_cast<char>('a' + t));
        for (int i = 0; i < kLinesEach; ++i) WriteLine(line);
      });
    }
    for (std::thread& writer : writers) writer.join();
    FlushConsole();  // the lines go out on the console's own thread
  }
  const std::string text = ReadWholeFile(path);
  std::remove(path.c_str());

  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    expected.insert("thread " + std::to_string(t) + " " + std::string(300, static_cast<char>('a' + t)));
  }
  std::size_t start = 0;
  int lines = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "unterminated text at " << start;
    const std::string line = text.substr(start, end - start);
    ASSERT_EQ(expected.count(line), 1u) << "mixed or broken line: " << line.substr(0, 60);
    ++lines;
    start = end + 2;
  }
  EXPECT_EQ(lines, kThreads * kLinesEach);
}

// EndProcess runs in a child process: gtest's death tests start this program
// again and run only the statement there.
class EndProcessTest : public testing::Test {
 protected:
  void TearDown() override { std::remove(path_.c_str()); }
  const std::string path_ = TemporaryFile("end-process");
};

TEST_F(EndProcessTest, EndsWithTheCodeGiven) {
  for (const int code : {0, 3}) {
    EXPECT_EXIT(EndProcess(code), testing::ExitedWithCode(code), "") << "code " << code;
  }
}

TEST_F(EndProcessTest, FlushesStandardOutputFirst) {
  EXPECT_EXIT(
      {
        StdoutToFile redirect(path_);
        std::setvbuf(stdout, nullptr, _IOFBF, 4096);  // held back until flushed
        std::fputs("last words", stdout);
        EndProcess(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadWholeFile(path_), "last words");
}

TEST_F(EndProcessTest, RunsNoExitHandlers) {
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("exit handler ran", stderr); });
        EndProcess(0);
      },
      testing::ExitedWithCode(0), testing::Not(testing::HasSubstr("exit handler ran")));
}

}  // namespace
}  // namespace tavro::platform
