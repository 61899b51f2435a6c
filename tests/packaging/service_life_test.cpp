// The Debian package's life under a real systemd: a Debian 12 booted in a
// container inside the test lab, where the service's scans and switches reach
// a simulated socket. One test walks it in order, as an administrator would:
// install the previous release, start without and with a credential, upgrade
// to this release, the starts that cannot succeed (a refused setting, a
// missing or undecryptable credential, a port below 1024 without the
// capability, a port that another program keeps, a program that ends at
// once), remove, purge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/packaging/command.h"
#include "tests/packaging/debian_in_lab.h"
#include "tests/packaging/readme.h"
#include "tests/packaging/text_file.h"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kCredential = "admin:kiwi7";
constexpr const char* kDropIn = "/etc/systemd/system/tavroctl.service.d/override.conf";
constexpr const char* kCredentialFile = "/etc/credstore.encrypted/tavroctl-auth";

// The versions of the package's change log, newest first: this release's,
// then the earlier ones.
std::vector<std::string> ReleaseVersions() {
  std::vector<std::string> versions;
  for (const std::string& line : FileLines(TAVRO_CHANGELOG_PATH)) {
    if (line.rfind("tavroctl (", 0) == 0) versions.push_back(line.substr(10, line.find(')') - 10));
  }
  return versions;
}

class ServiceLife : public DebianInLab {
 protected:
  void SetUp() override {
    DebianInLab::SetUp();
    ASSERT_TRUE(fs::is_regular_file(ReleasePackage())) << ReleasePackage() << " was not built";
    // The previous release's package: this one as its version, without the
    // maintainer scripts when it is the first release, whose package had
    // none. The upgrade is to this release's package as built.
    const std::vector<std::string> versions = ReleaseVersions();
    ASSERT_GE(versions.size(), 2u) << "no earlier release in " << TAVRO_CHANGELOG_PATH;
    ASSERT_EQ(versions[0], TAVRO_RELEASE_VERSION);
    PreviousVersion = versions[1];
    std::vector<std::string> repack = {TAVRO_REPACK_SCRIPT};
    if (versions.size() == 2) repack.push_back("--no-maintainer-scripts");
    repack.insert(repack.end(), {ReleasePackage().string(), PreviousVersion, (Shared / "previous.deb").string()});
    const CommandResult previous = RunToEnd(repack);
    ASSERT_EQ(previous.ExitCode, 0) << previous.Text();
    fs::copy_file(ReleasePackage(), Shared / "release.deb");
    Boot();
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

  // The program writes where it listens once its HTTP server runs.
  void ExpectListening() {
    const std::string line = "http://localhost:" + std::to_string(kHttpPort) + "/";
    EXPECT_TRUE(WaitUntil([&] { return Journal().find(line) != std::string::npos; }))
        << "no \"" << line << "\" in the journal; the service is " << Property("ActiveState") << "\n"
        << Journal();
  }

  // The start refused, once: "systemctl restart" fails, the service is
  // failed with the status `status` (the start script's 78 by default), no
  // restart planned or made, the reason in the journal.
  void ExpectRefusedStart(const std::string& reason, const std::string& status = "78") {
    MarkJournal();
    const CommandResult restart = System->Run("systemctl restart tavroctl");
    EXPECT_NE(restart.ExitCode, 0) << "systemctl restart succeeded";
    EXPECT_TRUE(WaitUntil([&] { return Property("ActiveState") == "failed"; }))
        << "the service is " << Property("ActiveState") << "/" << Property("SubState") << " after "
        << Property("NRestarts") << " restarts";
    EXPECT_EQ(Property("SubState"), "failed");
    EXPECT_EQ(Property("ExecMainStatus"), status);
    EXPECT_EQ(Property("NRestarts"), "0");
    // journald takes the script's last line in its own time, maybe after the
    // unit has failed.
    EXPECT_TRUE(WaitUntil([&] { return Journal().find(reason) != std::string::npos; }))
        << "no \"" << reason << "\" in the journal:\n"
        << Journal();
  }

  // How often `text` stands in the journal since MarkJournal.
  std::size_t JournalCount(const std::string& text) {
    const std::string journal = Journal();
    std::size_t count = 0;
    for (std::size_t at = journal.find(text); at != std::string::npos; at = journal.find(text, at + 1)) ++count;
    return count;
  }

  // Another program of the system listens on the TCP port `port`, as another
  // service would: systemd-socket-activate in a transient unit of its own.
  void HoldPort(int port) {
    Inside("systemd-run --unit=port-holder --quiet systemd-socket-activate -l " + std::to_string(port) + " cat");
    EXPECT_TRUE(WaitUntil([&] { return Listens("-t", port); })) << "nothing holds port " << port;
  }
  void FreePort() { Inside("systemctl stop port-holder"); }

  void StoreCredential() {
    Inside(std::string("mkdir -p /etc/credstore.encrypted && printf %s '") + kCredential +
           "' | systemd-creds encrypt --name=tavroctl-auth - " + kCredentialFile);
  }

  void SetEnvironment(const std::string& setting) {
    Inside(std::string("mkdir -p \"$(dirname ") + kDropIn + ")\" && printf '[Service]\\nEnvironment=%s\\n' '" +
           setting + "' >" + kDropIn + " && systemctl daemon-reload");
  }

  void RemoveEnvironment() { Inside(std::string("rm -f ") + kDropIn + " && systemctl daemon-reload"); }

  std::string PreviousVersion;  // the release before this one
  std::string JournalCursor;     // the journal's last entry at MarkJournal
};

TEST_F(ServiceLife, InstallStartUpgradeRefuseRemovePurge) {
  const std::string shared = BootedDebian::kSharedFolder;
  {
    SCOPED_TRACE("install the previous release");
    Inside("apt-get install --yes " + shared + "/previous.deb");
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
    SCOPED_TRACE("upgrade from " + PreviousVersion + " to " + TAVRO_RELEASE_VERSION);
    const std::string old_process = Property("MainPID");
    MarkJournal();
    const std::string upgrade = Inside("apt-get install --yes " + shared + "/release.deb");
    EXPECT_THAT(upgrade, HasSubstr("Unpacking tavroctl (" TAVRO_RELEASE_VERSION ") over (" + PreviousVersion + ")"));
    EXPECT_EQ(Trimmed(Inside("dpkg-query --show --showformat='${Version}' tavroctl")), TAVRO_RELEASE_VERSION);
    EXPECT_THAT(Inside("tavroctl -h"), HasSubstr(std::string("TavroCtl v") + TAVRO_PROJECT_VERSION));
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
    SCOPED_TRACE("a credential that systemd cannot decrypt");
    Inside(std::string("echo 'made on another machine' >") + kCredentialFile);
    // systemd's own line: the "Failed to set up credentials" of the process
    // it started may reach the journal without the unit's name, once that
    // process has ended.
    ExpectRefusedStart("status=243/CREDENTIALS", "243");
    StoreCredential();
  }
  {
    SCOPED_TRACE("a port below 1024, without and with the capability");
    SetEnvironment("TAVROCTL_PORT=80");
    ExpectRefusedStart("TCP port 80 is below 1024 and needs the capability CAP_NET_BIND_SERVICE");
    // What the message and the README tell to add to the drop-in.
    Inside(std::string("printf 'AmbientCapabilities=CAP_NET_BIND_SERVICE\\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE\\n' >>") +
           kDropIn + " && systemctl daemon-reload");
    Inside("systemctl restart tavroctl");
    EXPECT_EQ(Get("/scan", kCredential, 80).Status, 200);
    RemoveEnvironment();
  }
  {
    SCOPED_TRACE("a port that another program keeps");
    HoldPort(kHttpPort);
    ExpectRefusedStart("TCP port 8080 is in use by another program");
    // It looked three times: two waits, then the failure.
    EXPECT_EQ(JournalCount("TCP port 8080 is in use by another program; looking again"), 2u) << Journal();
    // The troubleshooting's command, as printed, names the program that holds the port.
    EXPECT_THAT(Inside(ReadmeInlineCommand("## Troubleshooting", "sudo ss -tlpn")), HasSubstr("systemd-socket"));
  }
  {
    SCOPED_TRACE("a port that another program frees while the service looks");
    MarkJournal();
    Inside("systemctl reset-failed tavroctl && systemctl restart --no-block tavroctl");
    EXPECT_TRUE(WaitUntil([&] { return JournalCount("looking again") > 0; })) << Journal();
    FreePort();
    ExpectListening();
    EXPECT_TRUE(WaitUntil([&] { return Property("ActiveState") == "active"; })) << Property("ActiveState");
    EXPECT_EQ(Property("NRestarts"), "0");
  }
  {
    SCOPED_TRACE("a program that ends at once, again and again");
    // Without IPv4 and IPv6 sockets the program reports its error and ends.
    Inside(std::string("mkdir -p \"$(dirname ") + kDropIn + ")\" && printf '[Service]\\nRestrictAddressFamilies=\\n" +
           "RestrictAddressFamilies=AF_UNIX\\n' >" + kDropIn + " && systemctl daemon-reload");
    MarkJournal();
    System->Run("systemctl restart tavroctl");
    EXPECT_TRUE(WaitUntil([&] { return JournalCount("Start request repeated too quickly") == 1; }))
        << "the service is " << Property("ActiveState") << "/" << Property("SubState") << " after "
        << Property("NRestarts") << " restarts";
    EXPECT_TRUE(WaitUntil([&] { return Property("ActiveState") == "failed"; })) << Property("ActiveState");
    EXPECT_EQ(Property("NRestarts"), "4");
    // Each start reported why it ended, in the two lines of an error.
    EXPECT_EQ(JournalCount("Exception at "), 4u) << Journal();
    // What the README's troubleshooting tells once the cause is mended.
    RemoveEnvironment();
    MarkJournal();
    Inside("systemctl reset-failed tavroctl && systemctl restart tavroctl");
    ExpectListening();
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
