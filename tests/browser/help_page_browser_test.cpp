// The help page of the HTTP mode in headless Chromium, inside a private lab:
// the page's own scripts put the host the browser used into the links, and
// the hidden MAC frame puts a scanned socket's MAC address into the example
// links. help_page.mjs drives the browser and reports each stage as a line;
// this test sets the stage between them and keeps the screenshot it takes.
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "tests/e2e/scenario.h"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChromiumPath = "/usr/bin/chromium";
constexpr const char* kHttpPort = "8080";

// A program of that name in one of the PATH folders.
bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && access((fs::path(folder) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The first bytes of a PNG file and of its header chunk, whose width and
// height follow as two big-endian 32-bit numbers.
struct PngSize {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
};

std::optional<PngSize> ReadPngSize(const fs::path& file) {
  constexpr std::array<unsigned char, 16> kStart = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                                    0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  std::ifstream in(file, std::ios::binary);
  std::array<unsigned char, 24> head{};
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
  if (!std::equal(kStart.begin(), kStart.end(), head.begin())) return std::nullopt;
  const auto be32 = [&head](std::size_t at) {
    return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 | std::uint32_t{head[at + 2]} << 8 |
           std::uint32_t{head[at + 3]};
  };
  return PngSize{be32(16), be32(20)};
}

class HelpPageInBrowser : public Scenario {
 protected:
  void SetUp() override {
    // The set-up script installs both; only a machine without them skips.
    if (access(kChromiumPath, X_OK) != 0) GTEST_SKIP() << kChromiumPath << " is not installed";
    if (!OnPath("node")) GTEST_SKIP() << "node is not installed";
    ASSERT_TRUE(fs::exists(TAVRO_BROWSER_MODULES))
        << "playwright-core is missing: run \"scripts/deps test\" (it runs npm ci in tests/browser)";
    fs::create_directories(TAVRO_BROWSER_ARTIFACTS);
  }

  void TearDown() override {
    StopBrowser();
    Scenario::TearDown();
  }

  // Starts the browser script on `url`; it writes its screenshot to `shot`.
  Process& StartBrowser(const std::string& url, const fs::path& shot) {
    Browser = Lab().Spawn(Lab().HostNamespace(), {"node", TAVRO_BROWSER_SCRIPT, url, shot.string(), kChromiumPath},
                          true);
    return *Browser;
  }

  // Processes in the lab's host namespace, other than the program under test.
  std::set<int> OtherHostProcesses() {
    std::set<int> pids;
    std::istringstream listed(RunCommand({"ip", "netns", "pids", Lab().HostNamespace()}));
    int pid = 0;
    while (listed >> pid) {
      if (Server == nullptr || pid != Server->Pid()) pids.insert(pid);
    }
    return pids;
  }

  // True once nothing but the program under test runs in the host namespace.
  bool BrowserGone(milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!OtherHostProcesses().empty()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(milliseconds(100));
    }
    return true;
  }

  std::unique_ptr<Process> Server;
  std::unique_ptr<Process> Browser;

 private:
  // The script closes the browser on SIGTERM. Whatever Chromium left behind
  // after that is in the lab's host namespace, which only this test uses, and
  // is ended there by process id.
  void StopBrowser() {
    if (Browser == nullptr) return;
    if (Browser->Running()) {
      Browser->Kill(SIGTERM);
      Browser->WaitExit(seconds(10));
    }
    Browser.reset();
    if (BrowserGone(seconds(3))) return;
    for (const int pid : OtherHostProcesses()) kill(pid, SIGKILL);
    BrowserGone(seconds(3));
  }
};

TEST_F(HelpPageInBrowser, PutsTheBrowsersHostAndTheScannedMacIntoTheLinks) {
  BuildLab(1);
  // No socket answers yet, so the page starts with the placeholder. The
  // start-up scan goes on asking every second until -t has passed, which
  // leaves room for a slow start of the browser.
  Server = StartTavroCtl({"-l", kHttpPort, "-t", "120"});
  ASSERT_EQ(Server->ReadLine(seconds(5)), "Listening...");
  ASSERT_EQ(Server->ReadLine(seconds(5)), std::string("http://localhost:") + kHttpPort + "/");

  const fs::path shot = fs::path(TAVRO_BROWSER_ARTIFACTS) / "help_page.png";
  fs::remove(shot);
  Process& browser = StartBrowser(std::string("http://127.0.0.1:") + kHttpPort + "/", shot);
  ASSERT_EQ(browser.ReadLine(seconds(150)), "loaded");

  StartSocket(0);
  EXPECT_EQ(browser.ReadLine(seconds(45)), "mac " + std::string(kMac));
  EXPECT_EQ(browser.ReadLine(seconds(5)), "mac ok");
  int exit_code = -1;
  ASSERT_TRUE(browser.WaitExit(seconds(10), &exit_code));
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(BrowserGone(seconds(5))) << "Chromium outlived the script that started it";

  const std::optional<PngSize> size = ReadPngSize(shot);
  ASSERT_TRUE(size.has_value()) << shot << " is missing or not a PNG";
  EXPECT_GT(size->Width, 0u);
  EXPECT_GT(size->Height, 0u);
  // The program kept serving through it all.
  EXPECT_TRUE(Server->Running());
}

}  // namespace
}  // namespace tavro::test
