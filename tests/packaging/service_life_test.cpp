// The Debian package's life under a real systemd: a Debian 12 booted in a
// container inside the test lab, where the service's scans and switches reach
// a simulated socket. One test walks it in order, as an administrator would:
// install, start without and with a credential, upgrade, a refused setting
// and a missing credential, remove, purge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tests/e2e/lab_http_client.h"
#include "tests/packaging/booted_debian.h"
#include "tests/packaging/command.h"
#include "tests/support/eventually.h"
#include "tests/support/simulator.h"
#include "tests/support/test_lab.h"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr int kHttpPort = 8080;
constexpr const char* kMac = "7A-76-19-0B-94-28";  // the simulator's
constexpr const char* kCredential = "admin:kiwi7";
constexpr const char* kDropIn = "/etc/systemd/system/tavroctl.service.d/override.conf";
constexpr const char* kCredentialFile = "/etc/credstore.encrypted/tavroctl-auth";
// A state the service reaches by itself within seconds; generous for a busy machine.
constexpr auto kStateLimit = std::chrono::seconds(90);

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The package that this build made, for this machine.
fs::path PackageFile() {
  const CommandResult architecture = RunToEnd({"dpkg", "--print-architecture"});
  return fs::path(TAVRO_PACKAGE_DIR) /
         (std::string("tavroctl_") + TAVRO_PROJECT_VERSION + "_" + Trimmed(architecture.Text()) + ".deb");
}

// The Debian root file system, made by the script unless it is cached.
fs::path DebianRoot() {
  const CommandResult made = RunToEnd({TAVRO_DEBIAN_ROOT_SCRIPT}, std::chrono::minutes(20));
  if (made.ExitCode != 0 || made.Lines.empty()) throw std::runtime_error("no Debian root: " + made.Text());
  return made.Lines.back();
}

class ServiceLife : public ::testing::Test {
 protected:
  void SetUp() override {
    Shared = fs::temp_directory_path() / ("tavro-service-life-" + std::to_string(getpid()));
    fs::remove_all(Shared);
    fs::create_directories(Shared);
    ASSERT_TRUE(fs::is_regular_file(PackageFile())) << PackageFile() << " was not built";
    fs::copy_file(PackageFile(), Shared / "first.deb");
    const CommandResult upgrade = RunToEnd({TAVRO_REPACK_SCRIPT, PackageFile().string(),
                                            std::string(TAVRO_PROJECT_VERSION) + "+1", (Shared / "upgrade.deb").string()});
    ASSERT_EQ(upgrade.ExitCode, 0) << upgrade.Text();
    Root = DebianRoot();
    Lab = std::make_unique<TestLab>(1);
    Socket = std::make_unique<Simulator>(*Lab, 0);
    System = std::make_unique<BootedDebian>(*Lab, Root, Shared);
  }

  void TearDown() override {
    System.reset();
    Socket.reset();
    Lab.reset();
    fs::remove_all(Shared);
  }

  // Runs `script` inside and expects it to succeed; its output.
  std::string Inside(const std::string& script) {
    const CommandResult result = System->Run(script);
    EXPECT_EQ(result.ExitCode, 0) << script << "\n" << result.Text();
    return result.Text();
  }

  std::string Property(const std::string& name) {
    return Trimmed(System->Run("systemctl show --property=" + name + " --value tavroctl").Text());
  }

  // Journal() holds from now on the lines that come after this point: called
  // before each start of the service.
  void MarkJournal() {
    const std::string last = System->Run("journalctl --lines=1 --show-cursor --output=cat").Text();
    const std::string mark = "-- cursor: ";
    const std::size_t at = last.rfind(mark);
    ASSERT_NE(at, std::string::npos) << "no journal cursor in:\n" << last;
    JournalCursor = Trimmed(last.substr(at + mark.size()));
  }

  // The service's lines in the journal since MarkJournal, chosen by unit and
  // position rather than by the start's invocation ID: a start script that
  // ends at once may be gone before journald files its last line, and such a
  // line then carries the unit but not always the ID.
  std::string Journal() {
    return System->Run("journalctl --output=cat --unit=tavroctl.service --after-cursor='" + JournalCursor + "'")
        .Text();
  }

  // Polls `done` until it holds or the limit has passed; false then.
  static bool WaitUntil(const std::function<bool()>& done) {
    return EventuallyHolds(done, kStateLimit, BootedDebian::kPollInterval);
  }

  // The program writes where it listens once its HTTP server runs.
  void ExpectListening() {
    const std::string line = "http://localhost:" + std::to_string(kHttpPort) + "/";
    EXPECT_TRUE(WaitUntil([&] { return Journal().find(line) != std::string::npos; }))
        << "no \"" << line << "\" in the journal; the service is " << Property("ActiveState") << "\n"
        << Journal();
  }

  // The start refused, once: failed with the script's status, no restart
  // planned or made, the reason in the journal.
  void ExpectRefusedStart(const std::string& reason) {
    MarkJournal();
    System->Run("systemctl restart tavroctl");
    EXPECT_TRUE(WaitUntil([&] { return Property("ActiveState") == "failed"; }))
        << "the service is " << Property("ActiveState") << "/" << Property("SubState") << " after "
        << Property("NRestarts") << " restarts";
    EXPECT_EQ(Property("SubState"), "failed");
    EXPECT_EQ(Property("ExecMainStatus"), "78");
    EXPECT_EQ(Property("NRestarts"), "0");
    // journald takes the script's last line in its own time, maybe after the
    // unit has failed.
    EXPECT_TRUE(WaitUntil([&] { return Journal().find(reason) != std::string::npos; }))
        << "no \"" << reason << "\" in the journal:\n"
        << Journal();
  }

  HttpReply Get(const std::string& target, const std::string& credential = "") {
    return test::Get(*Lab, kHttpPort, target, credential.empty() ? "" : BasicAuthorization(credential));
  }

  // Whether a program of this lab's network listens on the port.
  bool Listens(const std::string& protocol, int port) {
    auto ss = Lab->Spawn(Lab->HostNamespace(),
                         {"ss", "-H", "-l", "-n", protocol, "sport = :" + std::to_string(port)}, true);
    return !ss->ReadAllLines(std::chrono::seconds(20)).empty();
  }

  void StoreCredential() {
    Inside(std::string("mkdir -p /etc/credstore.encrypted && printf %s '") + kCredential +
           "' | systemd-creds encrypt --name=tavroctl-auth - " + kCredentialFile);
  }

  void SetEnvironment(const std::string& setting) {
    Inside(std::string("mkdir -p \"$(dirname ") + kDropIn + ")\" && printf '[Service]\\nEnvironment=%s\\n' '" +
           setting + "' >" + kDropIn + " && systemctl daemon-reload");
  }

  void RemoveEnvironment() { Inside(std::string("rm -f ") + kDropIn + " && systemctl daemon-reload"); }

  std::string JournalCursor;  // the journal's last entry at MarkJournal
  fs::path Shared;  // this machine's folder that the system reads at BootedDebian::kSharedFolder
  fs::path Root;
  std::unique_ptr<TestLab> Lab;
  std::unique_ptr<Simulator> Socket;
  std::unique_ptr<BootedDebian> System;
};

TEST_F(ServiceLife, InstallStartUpgradeRefuseRemovePurge) {
  const std::string shared = BootedDebian::kSharedFolder;
  {
    SCOPED_TRACE("install");
    Inside("apt-get install --yes " + shared + "/first.deb");
    EXPECT_EQ(Property("LoadState"), "loaded");
    EXPECT_EQ(Property("UnitFileState"), "disabled");
    EXPECT_EQ(Property("ActiveState"), "inactive");
    EXPECT_THAT(Inside("tavroctl -h"), HasSubstr(std::string("TavroCtl v") + TAVRO_PROJECT_VERSION));
  }
  {
    SCOPED_TRACE("start without authentication");
    SetEnvironment("TAVROCTL_AUTH=none");
    MarkJournal();
    Inside("systemctl start tavroctl");
    ExpectListening();
    EXPECT_THAT(Journal(), HasSubstr("Listening..."));
    const HttpReply scan = Get("/scan");
    EXPECT_EQ(scan.Status, 200);
    EXPECT_THAT(scan.Body, HasSubstr(std::string("\"mac\": \"") + kMac + "\""));
  }
  {
    SCOPED_TRACE("start with a credential");
    RemoveEnvironment();
    StoreCredential();
    MarkJournal();
    Inside("systemctl enable tavroctl && systemctl restart tavroctl");
    ExpectListening();
    EXPECT_EQ(Get("/scan").Status, 401);
    EXPECT_EQ(Get("/scan", "admin:wrong").Status, 401);
    const HttpReply on = Get(std::string("/on/") + kMac, kCredential);
    EXPECT_EQ(on.Status, 200);
    EXPECT_EQ(on.Body, "{\"result\": true}");
    const auto switches = Socket->WaitForReceived("dc", 1, std::chrono::seconds(30));
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches.front().Bytes.back(), 0x01) << switches.front().Hex();
    EXPECT_THAT(Get("/scan", kCredential).Body, HasSubstr("\"state\": \"on\""));
  }
  {
    SCOPED_TRACE("upgrade");
    const std::string old_process = Property("MainPID");
    MarkJournal();
    Inside("apt-get install --yes " + shared + "/upgrade.deb");
    EXPECT_EQ(Trimmed(Inside("dpkg-query --show --showformat='${Version}' tavroctl")),
              std::string(TAVRO_PROJECT_VERSION) + "+1");
    EXPECT_EQ(Property("NeedDaemonReload"), "no");
    EXPECT_EQ(Property("UnitFileState"), "enabled");
    EXPECT_EQ(Property("ActiveState"), "active");
    const std::string process = Property("MainPID");
    EXPECT_NE(process, old_process) << "the service was not restarted";
    // The running program is the file the new package installed, not the
    // old one that it replaced.
    EXPECT_EQ(Inside("stat --dereference --format=%i /proc/" + process + "/exe"),
              Inside("stat --format=%i /usr/bin/TavroCtl"));
    ExpectListening();
    EXPECT_EQ(Get("/scan", kCredential).Status, 200);
  }
  {
    SCOPED_TRACE("a setting that the service refuses");
    SetEnvironment("TAVROCTL_PORT=80a");
    ExpectRefusedStart("TAVROCTL_PORT=80a is not a number");
  }
  {
    SCOPED_TRACE("a missing credential");
    RemoveEnvironment();
    Inside(std::string("rm ") + kCredentialFile + " && systemctl reset-failed tavroctl");
    ExpectRefusedStart("no credential tavroctl-auth");
  }
  {
    SCOPED_TRACE("remove");
    StoreCredential();
    MarkJournal();
    Inside("systemctl restart tavroctl");
    ExpectListening();
    Inside("apt-get remove --yes tavroctl");
    EXPECT_EQ(System->Run("grep -l -x TavroCtl /proc/[0-9]*/comm 2>/dev/null").Text(), "") << "the program still runs";
    EXPECT_FALSE(Listens("-t", kHttpPort)) << "the HTTP port is still held";
    EXPECT_FALSE(Listens("-u", 10000)) << "the device port is still held";
    EXPECT_NE(Property("ActiveState"), "active");
  }
  {
    SCOPED_TRACE("purge");
    Inside("apt-get purge --yes tavroctl");
    EXPECT_EQ(Inside("find /etc /var/lib/systemd -name '*tavroctl*'"), "") << "left behind";
    EXPECT_EQ(Property("LoadState"), "not-found");
  }
}

}  // namespace
}  // namespace tavro::test
