/*
 * Runs a booted Debian system beside a simulated socket in one test lab, and gives tests the means
 * to act on it and watch it. SetUp only prepares the shared folder, so a derived test can fill it
 * before calling Boot. The helpers that run scripts, query ports or send requests use what Boot
 * creates, so they must come after it.
 */
#include "tests/packaging/debian_in_lab.h"

#include <unistd.h>

#include "tests/packaging/command.h"
#include "tests/support/eventually.h"

namespace tavro::test {

namespace fs = std::filesystem;

fs::path ReleasePackage() {
  const CommandResult architecture = RunToEnd({"dpkg", "--print-architecture"});
  return fs::path(TAVRO_PACKAGE_DIR) /
         (std::string("tavroctl_") + TAVRO_RELEASE_VERSION + "_" + Trimmed(architecture.Text()) + ".deb");
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

void DebianInLab::SetUp() {
  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // The process id and test name keep tests running at the same time out of each other's folders.
  Shared = fs::temp_directory_path() / ("tavro-debian-" + std::to_string(getpid()) + "-" + test);
  fs::remove_all(Shared);
  fs::create_directories(Shared);
}

void DebianInLab::Boot() {
  const fs::path root = DebianRoot();
  Lab = std::make_unique<TestLab>(1);
  Socket = std::make_unique<Simulator>(*Lab, 0);
  System = std::make_unique<BootedDebian>(*Lab, root, Shared);
}

void DebianInLab::TearDown() {
  // Reverse order of Boot: the system and the socket were built on *Lab, so the lab goes last.
  // Without a Boot these resets do nothing.
  System.reset();
  Socket.reset();
  Lab.reset();
  fs::remove_all(Shared);
}

std::string DebianInLab::Inside(const std::string& script) {
  const CommandResult result = System->Run(script);
  // A failure is recorded but does not end the test; the output is still returned.
  EXPECT_EQ(result.ExitCode, 0) << script << "\n" << result.Text();
  return result.Text();
}

std::string DebianInLab::Property(const std::string& name) {
  // The exit code is not checked here, unlike in Inside.
  return Trimmed(System->Run("systemctl show --property=" + name + " --value tavroctl").Text());
}

bool DebianInLab::Listens(const std::string& protocol, int port) {
  auto ss = Lab->Spawn(Lab->HostNamespace(), {"ss", "-H", "-l", "-n", protocol, "sport = :" + std::to_string(port)},
                       true);
  // -H leaves out the header, so any line at all is a listener.
  return !ss->ReadAllLines(std::chrono::seconds(20)).empty();
}

HttpReply DebianInLab::Get(const std::string& target, const std::string& credential, int port) {
  // The test:: is needed because this method's name hides the free function.
  return test::Get(*Lab, port, target, credential.empty() ? "" : BasicAuthorization(credential));
}

bool DebianInLab::WaitUntil(const std::function<bool()>& done) {
  return EventuallyHolds(done, kStateLimit, BootedDebian::kPollInterval);
}

}  // namespace tavro::test
