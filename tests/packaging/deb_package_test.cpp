// The Debian package that cpack built: its metadata and files, and a real
// installation with dpkg on this machine, the installed program run, and the
// removal that leaves nothing behind. The package is always removed again,
// also when a check fails; a tavroctl package installed by hand is left alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/help_text.h"
#include "tests/packaging/command.h"
#include "util/product.h"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

const std::string kPackage = "tavroctl";

std::string Architecture() {
  const CommandResult result = RunToEnd({"dpkg", "--print-architecture"});
  if (result.ExitCode != 0 || result.Lines.size() != 1) throw std::runtime_error(result.Text());
  return result.Lines.front();
}

// The package file, named as Debian names packages, with the release's
// version; the program inside says its own (TAVRO_PROJECT_VERSION).
fs::path PackageFile() {
  return fs::path(TAVRO_PACKAGE_DIR) / (kPackage + "_" + TAVRO_RELEASE_VERSION + "_" + Architecture() + ".deb");
}

bool Installed() {
  const CommandResult result = RunToEnd({"dpkg-query", "-W", "-f=${Status}", kPackage});
  return result.ExitCode == 0 && result.Text() == "install ok installed\n";
}

std::string Field(const std::string& name) {
  const CommandResult result = RunToEnd({"dpkg-deb", "--field", PackageFile().string(), name});
  if (result.ExitCode != 0) throw std::runtime_error(result.Text());
  return result.Lines.empty() ? "" : result.Lines.front();
}

// Whether the packaged program links the C library statically (`file` tells),
// rather than dynamically.
bool ProgramIsStatic() {
  const CommandResult kind = RunToEnd(
      {"sh", "-c", "dpkg-deb --fsys-tarfile \"$1\" | tar -xO ./usr/bin/TavroCtl | file -", "sh",
       PackageFile().string()});
  if (kind.ExitCode != 0) throw std::runtime_error(kind.Text());
  if (kind.Text().find("statically linked") != std::string::npos) return true;
  if (kind.Text().find("dynamically linked") != std::string::npos) return false;
  throw std::runtime_error("neither static nor dynamic: " + kind.Text());
}

class DebPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::is_regular_file(PackageFile())) << PackageFile() << " was not built";
  }
};

TEST_F(DebPackage, ControlFieldsDescribeTheProgram) {
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"Package", kPackage},
      {"Version", TAVRO_RELEASE_VERSION},
      {"Architecture", Architecture()},
      {"Section", "net"},
      {"Priority", "optional"},
      {"Homepage", kProductWebAddress},
      {"Maintainer", "TavroCtl maintainers <maintainers@tavroctl.example.org>"},
      {"Description", "find and switch S20 Wi-Fi smart sockets"},
  };
  for (const auto& [name, value] : fields) EXPECT_EQ(Field(name), value) << name;
}

TEST_F(DebPackage, DependsOnTheCLibraryAtMost) {
  // dpkg-shlibdeps derives the list. The C++ and GCC runtimes are linked
  // into the program; when the C library is too, nothing is left to depend on.
  const std::string depends = Field("Depends");
  if (ProgramIsStatic()) {
    EXPECT_EQ(depends, "");
  } else {
    EXPECT_EQ(depends.rfind("libc6 (>= ", 0), 0u) << depends;
    EXPECT_EQ(depends.find(','), std::string::npos) << depends;
  }
}

TEST_F(DebPackage, HoldsTheProgramAndItsFilesOnly) {
  const CommandResult listing = RunToEnd({"dpkg-deb", "--contents", PackageFile().string()});
  ASSERT_EQ(listing.ExitCode, 0) << listing.Text();
  std::set<std::string> files;
  for (const std::string& line : listing.Lines) {
    if (line.empty() || line[0] != '-') continue;  // regular files only
    const std::size_t path = line.find("./");
    if (path != std::string::npos) files.insert(line.substr(path + 1));
  }
  std::set<std::string> expected = {
      "/usr/bin/TavroCtl",
      "/usr/share/man/man1/TavroCtl.1.gz",
      "/usr/share/bash-completion/completions/TavroCtl",
      "/usr/share/doc/tavroctl/README.md",
      "/usr/share/doc/tavroctl/copyright",
      "/usr/share/doc/tavroctl/changelog.gz",
      "/usr/lib/systemd/system/tavroctl.service",
      "/usr/libexec/tavroctl/tavroctl-service",
  };
  // From a release with a number (a Debian revision) on, the package's own
  // change log is changelog.Debian.gz, and changelog.gz the project's.
  if (std::string(TAVRO_RELEASE_VERSION).find('-') != std::string::npos) {
    expected.insert("/usr/share/doc/tavroctl/changelog.Debian.gz");
  }
  // A program that links the C library statically says so to lintian, and
  // carries that library's notices.
  if (ProgramIsStatic()) {
    expected.insert("/usr/share/lintian/overrides/tavroctl");
    expected.insert("/usr/share/doc/tavroctl/licences/glibc.copyright");
    expected.insert("/usr/share/doc/tavroctl/licences/LGPL-2.1");
  }
  for (const char* notice : {"NOTICE", "gcc.copyright", "GPL-3"}) {
    expected.insert(std::string("/usr/share/doc/tavroctl/licences/") + notice);
  }
  EXPECT_EQ(files, expected);

  // The lower-case name, as links: "lrwxrwxrwx root/root 0 date time ./usr/bin/tavroctl -> TavroCtl".
  std::set<std::string> links;
  for (const std::string& line : listing.Lines) {
    const std::size_t path = line.find("./");
    if (!line.empty() && line[0] == 'l' && path != std::string::npos) links.insert(line.substr(path + 1));
  }
  EXPECT_EQ(links, (std::set<std::string>{"/usr/bin/tavroctl -> TavroCtl",
                                          "/usr/share/man/man1/tavroctl.1.gz -> TavroCtl.1.gz",
                                          "/usr/share/bash-completion/completions/tavroctl -> TavroCtl"}));
}

// What the scripts do is proven under a real systemd (service_life_test.cpp);
// here that every package carries them, as shell scripts that parse.
TEST_F(DebPackage, CarriesItsMaintainerScripts) {
  for (const std::string script : {"postinst", "prerm", "postrm"}) {
    const CommandResult text = RunToEnd({"dpkg-deb", "--info", PackageFile().string(), script});
    ASSERT_EQ(text.ExitCode, 0) << script << " is not in the package: " << text.Text();
    ASSERT_FALSE(text.Lines.empty()) << script;
    EXPECT_EQ(text.Lines.front(), "#!/bin/sh") << script;
    const CommandResult parsed = RunToEnd(
        {"sh", "-c", "dpkg-deb --info \"$1\" \"$2\" | sh -n", "sh", PackageFile().string(), script});
    EXPECT_EQ(parsed.ExitCode, 0) << script << ": " << parsed.Text();
  }
}

// Each "source (= version)" of Built-Using, or "" when the field has none.
std::vector<std::string> BuiltUsing() {
  std::vector<std::string> entries;
  std::string field = Field("Built-Using");
  for (std::size_t start = 0; start < field.size();) {
    const std::size_t end = std::min(field.find(", ", start), field.size());
    entries.push_back(field.substr(start, end - start));
    start = end + 2;
  }
  return entries;
}

// "source (= version)" of every source package of this machine's installed packages.
std::set<std::string> InstalledSources() {
  const CommandResult result = RunToEnd({"dpkg-query", "-W", "-f=${source:Package} (= ${source:Version})\n"});
  if (result.ExitCode != 0) throw std::runtime_error(result.Text());
  return std::set<std::string>(result.Lines.begin(), result.Lines.end());
}

TEST_F(DebPackage, BuiltUsingNamesTheSourcesOfTheLinkedLibraries) {
  // Debian asks statically linked code to name its sources: GCC's for the
  // C++ library, always linked in, and glibc's for a static C library; each
  // one the source of a package that the program was built with.
  const std::vector<std::string> entries = BuiltUsing();
  std::vector<std::string> names;
  for (const std::string& entry : entries) names.push_back(entry.substr(0, entry.find(' ')));
  if (ProgramIsStatic()) {
    ASSERT_EQ(names.size(), 2u) << Field("Built-Using");
    EXPECT_EQ(names[0], "glibc");
  } else {
    ASSERT_EQ(names.size(), 1u) << Field("Built-Using");
  }
  EXPECT_THAT(names.back(), ::testing::MatchesRegex("gcc-[0-9]+"));
  const std::set<std::string> installed = InstalledSources();
  for (const std::string& entry : entries) EXPECT_EQ(installed.count(entry), 1u) << entry << " is no installed source";
}

TEST_F(DebPackage, NoticeNamesEachLibrarySourceAndWhereToFindIt) {
  const CommandResult notice = RunToEnd(
      {"sh", "-c", "dpkg-deb --fsys-tarfile \"$1\" | tar -xO ./usr/share/doc/tavroctl/licences/NOTICE", "sh",
       PackageFile().string()});
  ASSERT_EQ(notice.ExitCode, 0) << notice.Text();
  for (const std::string& entry : BuiltUsing()) {
    const std::string source = entry.substr(0, entry.find(' '));
    const std::string version = entry.substr(entry.find("(= ") + 3, entry.size() - entry.find("(= ") - 4);
    EXPECT_THAT(notice.Text(), ::testing::HasSubstr("Debian's source package " + source + ", version " + version + "."));
    EXPECT_THAT(notice.Text(), ::testing::HasSubstr("https://snapshot.debian.org/package/" + source + "/"));
  }
  if (ProgramIsStatic()) {
    // What the C library's licence asks: a way to relink with a changed library.
    EXPECT_THAT(notice.Text(), ::testing::HasSubstr("TavroCtl-" TAVRO_RELEASE_VERSION "-source.tar.gz"));
  }
}

TEST_F(DebPackage, LintianFindsNoError) {
  const std::string lintian = FindTool("lintian");
  ASSERT_FALSE(lintian.empty()) << "lintian is not installed (scripts/deps test installs it)";
  const CommandResult result = RunToEnd({lintian, "--fail-on", "error", PackageFile().string()});
  EXPECT_EQ(result.ExitCode, 0) << result.Text();
  for (const std::string& line : result.Lines) EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
}

// Removes the package when it goes out of scope, if this test installed it.
class Removal {
 public:
  ~Removal() {
    if (Armed && Installed()) RunToEnd({"dpkg", "--purge", kPackage});
  }
  bool Armed = false;
};

TEST_F(DebPackage, InstallsRunsAndRemovesCleanly) {
  if (Installed()) GTEST_SKIP() << "a " << kPackage << " package is installed on this machine; leaving it alone";
  Removal removal;
  removal.Armed = true;

  const CommandResult install = RunToEnd({"dpkg", "--install", PackageFile().string()});
  ASSERT_EQ(install.ExitCode, 0) << install.Text();
  ASSERT_TRUE(Installed());

  const CommandResult listed = RunToEnd({"dpkg-query", "--listfiles", kPackage});
  ASSERT_EQ(listed.ExitCode, 0) << listed.Text();
  std::vector<fs::path> files;
  for (const std::string& line : listed.Lines) {
    if (fs::is_regular_file(line)) files.emplace_back(line);
  }
  ASSERT_FALSE(files.empty());

  // The installed program, in a network namespace of its own.
  const CommandResult help = RunToEnd({"unshare", "--net", "/usr/bin/TavroCtl", "-h"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_EQ(help.Lines, HelpLines("TavroCtl", std::string("TavroCtl v") + TAVRO_PROJECT_VERSION));

  const std::string analyze = FindTool("systemd-analyze");
  if (!analyze.empty()) {
    const CommandResult verify = RunToEnd({analyze, "verify", "/usr/lib/systemd/system/tavroctl.service"});
    EXPECT_EQ(verify.ExitCode, 0) << verify.Text();
    EXPECT_EQ(verify.Text(), "");
  }

  const CommandResult remove = RunToEnd({"dpkg", "--purge", kPackage});
  ASSERT_EQ(remove.ExitCode, 0) << remove.Text();
  EXPECT_FALSE(Installed());
  for (const fs::path& file : files) EXPECT_FALSE(fs::exists(file)) << file << " is left behind";
}

}  // namespace
}  // namespace tavro::test
