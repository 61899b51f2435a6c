// The README's commands for Debian and other Linux systems, as printed, run
// in a booted Debian 12 inside the test lab, with a simulated socket on the
// lab's network: checking the download and installing the package, storing
// the credential and enabling the service as a user whose sudo asks for a
// password (typed on a terminal when the prompt shows, as a person types),
// opening the firewall, and installing the .tar.gz archive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/packaging/command.h"
#include "tests/packaging/debian_in_lab.h"
#include "tests/packaging/readme.h"
#include "tests/packaging/terminal.h"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The credential that the README's commands use as their example.
constexpr const char* kCredential = "user:password";
constexpr const char* kCredentialFile = "/etc/credstore.encrypted/tavroctl-auth";
constexpr const char* kUser = "alice";
constexpr const char* kUserPassword = "wonder1and";
constexpr const char* kSudoPrompt = "[sudo] password for alice: ";
constexpr const char* kCredentialPrompt = "TavroCtl user:password";
// What the service's /scan answers with the lab's simulated socket.
const std::string kScanned = "\"mac\": \"7A-76-19-0B-94-28\"";

class ReadmeInDebian : public DebianInLab {
 protected:
  void SetUp() override {
    DebianInLab::SetUp();
    ASSERT_TRUE(fs::is_regular_file(ReleasePackage())) << ReleasePackage() << " was not built";
    fs::copy_file(ReleasePackage(), Shared / ReleasePackage().filename());
    Boot();
    // sudo looks the machine's name up at every start; without an entry it
    // asks the network, which the lab does not have, and waits for that.
    Inside("echo \"127.0.1.1 $(hostname)\" >>/etc/hosts");
  }

  // Runs the README's `commands` as root in the folder of the downloaded
  // files, as a script; its output.
  std::string RunAsPrinted(const Lines& commands) {
    WriteLines(Shared / "commands.sh", commands);
    return Inside(std::string("cd ") + BootedDebian::kSharedFolder + " && bash -e commands.sh");
  }

  // Installs this release's package as the README's Install section says,
  // after checking the download with the README's command.
  void InstallAsPrinted() {
    const std::string package = ReleasePackage().filename().string();
    const CommandResult sum = RunToEnd({"sha256sum", (Shared / package).string()});
    ASSERT_EQ(sum.ExitCode, 0) << sum.Text();
    // SHA256SUMS names the files without a folder, as the release's does.
    WriteLines(Shared / "SHA256SUMS", {sum.Lines.at(0).substr(0, 64) + "  " + package});
    EXPECT_THAT(RunAsPrinted(ReadmeCommands("## Install", "Check what you downloaded")),
                HasSubstr(package + ": OK"));
    // The quick start's command names the amd64 package: this machine's, when
    // it is one.
    const Lines install = ReadmeCommands("## Quick start", "install it");
    if (Joined(install).find(package) == std::string::npos) {
      Inside("apt-get install --yes " + std::string(BootedDebian::kSharedFolder) + "/" + package);
      return;
    }
    RunAsPrinted(install);
    EXPECT_EQ(Trimmed(Inside("dpkg-query --show --showformat='${Version}' tavroctl")), TAVRO_RELEASE_VERSION);
  }

  // Asks for the lab's socket from the socket's own namespace, another
  // machine of the lab's network, with curl; its exit code and output.
  CommandResult CurlFromTheNetwork(int limit_seconds) {
    const std::string address = "http://" + Lab->HostAddress() + ":" + std::to_string(kHttpPort) + "/scan";
    auto curl = Lab->Spawn(Lab->SocketNamespace(0),
                           {"curl", "-sS", "--max-time", std::to_string(limit_seconds), "-u", kCredential, address},
                           true);
    CommandResult result;
    result.Lines = curl->ReadAllLines(std::chrono::seconds(limit_seconds + 30));
    curl->WaitExit(std::chrono::seconds(30), &result.ExitCode);
    return result;
  }
};

// How the user's sudo is set up: whether, and how often, it asks for the
// user's password during the README's steps.
struct SudoCase {
  std::string Name;
  std::string Sudoers;  // /etc/sudoers.d/alice, beside Debian's rule for the group sudo
  int PasswordPrompts;
};

const std::vector<SudoCase> kSudoCases = {
    {"asks once, then remembers for a while, as Debian's sudo does", "", 1},
    {"asks at every sudo", "Defaults:alice timestamp_timeout=0", 2},
    {"never asks", "alice ALL=(ALL:ALL) NOPASSWD: ALL", 0},
};

TEST_F(ReadmeInDebian, ServiceStepsStoreTheCredentialWhateverSudoAsks) {
  InstallAsPrinted();
  Inside(std::string("useradd --create-home --shell /bin/bash --groups sudo ") + kUser + " && echo '" + kUser + ":" +
         kUserPassword + "' | chpasswd");
  WriteLines(Shared / "service-steps.sh", ReadmeCommands("## Service", "store the"));
  for (const SudoCase& c : kSudoCases) {
    SCOPED_TRACE("sudo " + c.Name);
    Inside("rm -f /etc/sudoers.d/alice && rm -rf /run/sudo/ts");
    if (!c.Sudoers.empty()) {
      Inside("echo '" + c.Sudoers + "' >/etc/sudoers.d/alice && chmod 440 /etc/sudoers.d/alice");
    }
    // The user's own shell, on a terminal of its own, runs the README's
    // commands one after the other, stopping at the first that fails.
    Terminal terminal(System->Command(std::string("cd /home/alice && exec setpriv --reuid=") + kUser + " --regid=" +
                                      kUser + " --init-groups env HOME=/home/alice USER=alice LOGNAME=alice bash -e " +
                                      BootedDebian::kSharedFolder + "/service-steps.sh"));
    int password_prompts = 0;
    int credential_prompts = 0;
    while (const auto prompt = terminal.WaitForAny({kSudoPrompt, kCredentialPrompt}, kStateLimit)) {
      if (*prompt == 0) {
        ++password_prompts;
        terminal.Type(kUserPassword);
      } else {
        ++credential_prompts;
        terminal.Type(kCredential);
      }
    }
    int exit_code = -1;
    ASSERT_TRUE(terminal.WaitExit(kStateLimit, &exit_code)) << "the steps did not end:\n" << terminal.Screen();
    EXPECT_EQ(exit_code, 0) << terminal.Screen();
    EXPECT_EQ(password_prompts, c.PasswordPrompts) << terminal.Screen();
    EXPECT_EQ(credential_prompts, 1) << terminal.Screen();
    EXPECT_THAT(terminal.Screen(), Not(HasSubstr("Sorry, try again")));
    // The README's last command, curl with the credential, found the socket.
    EXPECT_THAT(terminal.Screen(), HasSubstr(kScanned));
    // What was typed at the credential's prompt, and nothing else, is the credential.
    EXPECT_EQ(Trimmed(Inside(std::string("systemd-creds decrypt ") + kCredentialFile + " -")), kCredential);
    EXPECT_EQ(Property("UnitFileState"), "enabled");
    EXPECT_EQ(Property("ActiveState"), "active");
    Inside(std::string("systemctl disable --now tavroctl && rm ") + kCredentialFile);
  }
}

TEST_F(ReadmeInDebian, FirewallCommandsLetTheSocketsAndTheClientsIn) {
  Inside("apt-get install --yes " + std::string(BootedDebian::kSharedFolder) + "/" +
         ReleasePackage().filename().string());
  Inside(std::string("mkdir -p /etc/credstore.encrypted && printf %s '") + kCredential +
         "' | systemd-creds encrypt --name=tavroctl-auth - " + kCredentialFile);
  // A short time-out: the scan behind the closed firewall takes that long.
  Inside("mkdir -p /etc/systemd/system/tavroctl.service.d && printf '[Service]\\nEnvironment=TAVROCTL_TIMEOUT=3\\n' "
         ">/etc/systemd/system/tavroctl.service.d/override.conf && systemctl daemon-reload");
  // A firewall that drops what it was not told to let in: Debian's inet
  // filter table, with the policy drop and the usual exceptions.
  WriteLines(Shared / "firewall.nft", {"flush ruleset", "table inet filter {", "  chain input {",
                                       "    type filter hook input priority filter; policy drop;",
                                       "    ct state established,related accept", "    iif lo accept", "  }", "}"});
  Inside(std::string("nft -f ") + BootedDebian::kSharedFolder + "/firewall.nft");
  Inside("systemctl enable --now tavroctl");

  {
    SCOPED_TRACE("closed");
    // The sockets' answers do not come in, nor do other machines' requests.
    EXPECT_EQ(Get("/scan", kCredential).Body, "{\"result\": false}");
    const CommandResult request = CurlFromTheNetwork(3);
    EXPECT_NE(request.ExitCode, 0) << request.Text();
  }
  {
    SCOPED_TRACE("opened as the README says");
    RunAsPrinted(ReadmeCommands("## Ports and firewalls", "With nftables"));
    const CommandResult request = CurlFromTheNetwork(60);
    EXPECT_EQ(request.ExitCode, 0) << request.Text();
    EXPECT_THAT(request.Text(), HasSubstr(kScanned));
  }
}

TEST_F(ReadmeInDebian, ArchiveInstallsUnderUsrLocalAsPrinted) {
  const fs::path archive = TAVRO_ARCHIVE_PATH;
  ASSERT_TRUE(fs::is_regular_file(archive)) << archive << " was not made";
  fs::copy_file(archive, Shared / archive.filename());
  // The README names the x86-64 archive: this machine's, when it is one.
  Lines commands = ReadmeCommands("## Install", "Unpack it into");
  const std::string printed = "TavroCtl-" TAVRO_RELEASE_VERSION "-linux-x86_64";
  for (std::string& line : commands) {
    for (std::size_t at = line.find(printed); at != std::string::npos; at = line.find(printed, at + 1)) {
      line.replace(at, printed.size(), TAVRO_ARCHIVE_NAME);
    }
  }
  EXPECT_THAT(RunAsPrinted(commands), HasSubstr("TavroCtl v" TAVRO_PROJECT_VERSION));

  // Everything where the README's table says, found where the system looks.
  EXPECT_THAT(Inside("tavroctl -h"), HasSubstr("TavroCtl v" TAVRO_PROJECT_VERSION));
  Inside("test -f /usr/local/share/man/man1/TavroCtl.1.gz && test -f /usr/local/share/man/man1/tavroctl.1.gz");
  Inside("test -f /usr/local/share/bash-completion/completions/TavroCtl && "
         "test -f /usr/local/share/bash-completion/completions/tavroctl");
  Inside("test -f /usr/local/share/doc/tavroctl/README.md && test -f /usr/local/share/doc/tavroctl/LICENSE && "
         "test -f /usr/local/share/doc/tavroctl/licences/NOTICE");
  // The service, after the daemon-reload that the README asks for, runs the
  // archive's program.
  Inside("systemctl daemon-reload");
  EXPECT_EQ(Property("FragmentPath"), "/usr/local/lib/systemd/system/tavroctl.service");
  Inside("mkdir -p /etc/systemd/system/tavroctl.service.d && printf '[Service]\\nEnvironment=TAVROCTL_AUTH=none\\n' "
         ">/etc/systemd/system/tavroctl.service.d/override.conf && systemctl daemon-reload");
  Inside("systemctl start tavroctl");
  EXPECT_THAT(Inside("readlink /proc/$(systemctl show --property=MainPID --value tavroctl)/exe"),
              HasSubstr("/usr/local/bin/TavroCtl"));
  EXPECT_THAT(Get("/scan").Body, HasSubstr(kScanned));
}

}  // namespace
}  // namespace tavro::test
