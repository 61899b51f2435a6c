// "cmake --install" into a folder of its own: every file where Linux tools
// look for it, the service files naming the installed paths, the unit
// accepted by systemd, and the installed program's help.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/help_text.h"
#include "tests/packaging/command.h"
#include "tests/packaging/text_file.h"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

// The value of the first line that starts with `key`, or "" when none does.
std::string ValueAfter(const std::vector<std::string>& lines, const std::string& key) {
  for (const std::string& line : lines) {
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return "";
}

bool Executable(const fs::path& path) { return access(path.c_str(), X_OK) == 0; }

// One installation for all tests of this file: it takes some seconds.
class InstallLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Prefix = new fs::path(fs::temp_directory_path() / ("tavro-install-" + std::to_string(getpid())));
    fs::remove_all(*Prefix);
    Install = new CommandResult(RunToEnd({TAVRO_CMAKE_COMMAND, "--install", TAVRO_BINARY_DIR, "--prefix", Prefix->string()}));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*Prefix);
    delete Prefix;
    delete Install;
  }
  void SetUp() override { ASSERT_EQ(Install->ExitCode, 0) << Install->Text(); }

  static fs::path Installed(const std::string& relative) { return *Prefix / relative; }

  static fs::path* Prefix;
  static CommandResult* Install;
};

fs::path* InstallLayout::Prefix = nullptr;
CommandResult* InstallLayout::Install = nullptr;

struct InstalledFile {
  std::string Path;  // under the prefix
  bool Executable;
};

TEST_F(InstallLayout, PutsEveryFileInItsPlace) {
  const std::vector<InstalledFile> files = {
      {"bin/TavroCtl", true},
      {"share/man/man1/TavroCtl.1.gz", false},
      {"share/bash-completion/completions/TavroCtl", false},
      {"share/doc/tavroctl/README.md", false},
      {"share/doc/tavroctl/copyright", false},
      {"share/doc/tavroctl/changelog.gz", false},
      {"lib/systemd/system/tavroctl.service", false},
      {"libexec/tavroctl/tavroctl-service", true},
  };
  // From a release with a number (a Debian revision) on, the package's own
  // change log is changelog.Debian.gz, and changelog.gz the project's.
  if (std::string(TAVRO_RELEASE_VERSION).find('-') != std::string::npos) {
    EXPECT_TRUE(fs::is_regular_file(Installed("share/doc/tavroctl/changelog.Debian.gz")));
  }
  for (const InstalledFile& file : files) {
    EXPECT_TRUE(fs::is_regular_file(Installed(file.Path))) << file.Path;
    EXPECT_EQ(Executable(Installed(file.Path)), file.Executable) << file.Path;
  }
}

TEST_F(InstallLayout, GivesTheProgramItsLowerCaseNameToo) {
  const std::vector<std::pair<std::string, std::string>> links = {
      {"bin/tavroctl", "TavroCtl"},
      {"share/man/man1/tavroctl.1.gz", "TavroCtl.1.gz"},
      {"share/bash-completion/completions/tavroctl", "TavroCtl"},
  };
  for (const auto& [link, target] : links) {
    ASSERT_TRUE(fs::is_symlink(Installed(link))) << link;
    EXPECT_EQ(fs::read_symlink(Installed(link)), target) << link;
    EXPECT_TRUE(fs::is_regular_file(Installed(link))) << link << " leads nowhere";
  }
}

TEST_F(InstallLayout, InstallsNoTestTool) {
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(*Prefix)) {
    EXPECT_EQ(entry.path().filename().string().find("s20sim"), std::string::npos) << entry.path();
  }
}

TEST_F(InstallLayout, ServiceFilesNameTheInstalledPaths) {
  const std::vector<std::string> unit = FileLines(Installed("lib/systemd/system/tavroctl.service"));
  EXPECT_EQ(ValueAfter(unit, "ExecStart="), Installed("libexec/tavroctl/tavroctl-service").string());
  const std::vector<std::string> script = FileLines(Installed("libexec/tavroctl/tavroctl-service"));
  const std::string program = Installed("bin/TavroCtl").string();
  EXPECT_EQ(ValueAfter(script, "program="), "'" + program + "'");
}

TEST_F(InstallLayout, SystemdAcceptsTheUnit) {
  const std::string analyze = FindTool("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  // The man page named by Documentation= is looked up in the installation.
  const CommandResult result =
      RunToEnd({"/usr/bin/env", "MANPATH=" + Installed("share/man").string(), analyze, "verify",
                Installed("lib/systemd/system/tavroctl.service").string()});
  EXPECT_EQ(result.ExitCode, 0) << result.Text();
  EXPECT_EQ(result.Text(), "");
}

TEST_F(InstallLayout, UnitKeepsItsHardening) {
  const std::string analyze = FindTool("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  const CommandResult result =
      RunToEnd({analyze, "security", "--offline=yes", "--no-pager",
                Installed("lib/systemd/system/tavroctl.service").string()});
  ASSERT_EQ(result.ExitCode, 0) << result.Text();
  // "→ Overall exposure level for tavroctl.service: 1.2 OK": 0 is the most
  // restricted, 10 the least.
  const std::string key = "Overall exposure level for tavroctl.service: ";
  const std::string text = result.Text();
  const std::size_t at = text.find(key);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_LE(std::stod(text.substr(at + key.size())), 1.2) << text.substr(at);
}

TEST_F(InstallLayout, InstalledProgramWritesItsHelpUnderEitherName) {
  // In a network namespace of its own, with nothing to reach, whatever it did.
  for (const std::string name : {"bin/TavroCtl", "bin/tavroctl"}) {
    const CommandResult result = RunToEnd({"unshare", "--net", Installed(name).string(), "-h"});
    EXPECT_EQ(result.ExitCode, 0) << name;
    EXPECT_EQ(result.Lines, HelpLines("TavroCtl", "TavroCtl v1.0.0.0")) << name;
  }
}

TEST_F(InstallLayout, InstalledManPageReadsLikeTheSource) {
  const std::string mandoc = FindTool("mandoc");
  if (mandoc.empty()) GTEST_SKIP() << "mandoc is not installed";
  const CommandResult installed = RunToEnd({mandoc, "-T", "ascii", Installed("share/man/man1/TavroCtl.1.gz").string()});
  const CommandResult source = RunToEnd({mandoc, "-T", "ascii", TAVRO_MAN_PAGE_PATH});
  ASSERT_EQ(installed.ExitCode, 0) << installed.Text();
  EXPECT_EQ(installed.Lines, source.Lines);
}

}  // namespace
}  // namespace tavro::test
