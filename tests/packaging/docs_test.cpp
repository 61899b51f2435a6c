// The documents at the project's root as their readers follow them: every
// link leads somewhere, the README starts with the user (a quick start, and
// no build or test command before the options), the files and settings it
// names are the ones the release and the service have, its commands are
// safe to type as printed, and the two change logs tell the same releases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/packaging/readme.h"
#include "tests/packaging/text_file.h"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = TAVRO_SOURCE_DIR;
const std::vector<std::string> kDocuments = {"README.md", "HACKING.md", "RELEASING.md", "CHANGELOG.md", "SECURITY.md"};

// The lines outside fenced code blocks: links and headings live there.
Lines Prose(const Lines& lines) {
  Lines prose;
  bool fenced = false;
  for (const std::string& line : lines) {
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (!fenced) prose.push_back(line);
  }
  return prose;
}

// The anchor a Markdown renderer gives a heading: lower case, spaces turned
// into hyphens, every other character but letters, digits, '-' and '_' dropped.
std::string Anchor(const std::string& heading) {
  std::string anchor;
  for (const char c : heading) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_') anchor += static_cast<char>(std::tolower(u));
    if (c == ' ') anchor += '-';
  }
  return anchor;
}

std::set<std::string> Anchors(const fs::path& document) {
  std::set<std::string> anchors;
  for (const std::string& line : Prose(FileLines(document))) {
    const std::size_t text = line.find_first_not_of('#');
    if (text > 0 && text != std::string::npos && line[text] == ' ') anchors.insert(Anchor(line.substr(text + 1)));
  }
  return anchors;
}

// The targets of the inline links "[text](target)" of a line.
std::vector<std::string> LinkTargets(const std::string& line) {
  std::vector<std::string> targets;
  for (std::size_t at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
    const std::size_t end = line.find(')', at + 2);
    if (end != std::string::npos) targets.push_back(line.substr(at + 2, end - at - 2));
  }
  return targets;
}

bool External(const std::string& target) {
  return target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0 || target.rfind("mailto:", 0) == 0;
}

Lines Readme() { return ReadmeLines(); }

// Index of the first line that is `heading`; lines.size() when there is none.
std::size_t LineOf(const Lines& lines, const std::string& heading) {
  return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), heading) - lines.begin());
}

TEST(Documents, EveryLinkLeadsSomewhere) {
  for (const std::string& name : kDocuments) {
    const fs::path document = kSource / name;
    ASSERT_TRUE(fs::is_regular_file(document)) << name;
    for (const std::string& line : Prose(FileLines(document))) {
      for (const std::string& target : LinkTargets(line)) {
        if (External(target)) continue;
        const std::size_t hash = target.find('#');
        const fs::path file = hash == 0 ? document : kSource / target.substr(0, hash);
        EXPECT_TRUE(fs::exists(file)) << name << ": no " << file << " for the link " << target;
        if (hash == std::string::npos || !fs::is_regular_file(file)) continue;
        EXPECT_TRUE(Anchors(file).count(target.substr(hash + 1)))
            << name << ": " << file.filename() << " has no heading for the link " << target;
      }
    }
  }
}

TEST(Readme, OpensWithAQuickStartThatInstallsThePackage) {
  const Lines readme = Readme();
  const auto first_section = std::find_if(readme.begin(), readme.end(),
                                          [](const std::string& line) { return line.rfind("## ", 0) == 0; });
  ASSERT_NE(first_section, readme.end());
  EXPECT_EQ(*first_section, "## Quick start");
  // On the first screen of a terminal or a repository page.
  EXPECT_LT(first_section - readme.begin(), 24);
  const Lines section = Section(readme, "## Quick start");
  EXPECT_THAT(section, ::testing::Contains(::testing::HasSubstr("apt install ./tavroctl_")));
  EXPECT_THAT(section, ::testing::Contains(::testing::StartsWith("$ TavroCtl -s")));
  EXPECT_THAT(section, ::testing::Contains(::testing::StartsWith("$ TavroCtl -o ")));
}

TEST(Readme, ShowsNoBuildOrTestCommandBeforeTheOptions) {
  const Lines readme = Readme();
  const std::size_t usage = LineOf(readme, "## Usage");
  ASSERT_LT(usage, readme.size());
  for (std::size_t i = 0; i < usage; ++i) {
    for (const std::string word : {"scripts/", "cmake", "ctest", "cpack", "build/"}) {
      EXPECT_EQ(readme[i].find(word), std::string::npos) << "line " << i + 1 << ": " << readme[i];
    }
  }
}

TEST(Readme, KeepsTheTwoSetUpCommandsNearItsEnd) {
  const Lines readme = Readme();
  ASSERT_LT(LineOf(readme, "## From source"), readme.size());
  EXPECT_GT(LineOf(readme, "## From source"), LineOf(readme, "## Troubleshooting"));
  const Lines section = Section(readme, "## From source");
  for (const std::string command : {"scripts/run", "scripts/test"}) {
    EXPECT_THAT(section, ::testing::Contains(::testing::StartsWith(command))) << command;
    const fs::path script = kSource / command;
    EXPECT_EQ(fs::status(script).permissions() & fs::perms::owner_exec, fs::perms::owner_exec) << script;
  }
}

// The release version at `at` in `text`: digits and dots, at least one dot,
// and a release's number after "-" ("1.0.0.0-2" in "TavroCtl-1.0.0.0-2-linux");
// "" when no version starts there.
std::string VersionAt(const std::string& text, std::size_t at) {
  std::size_t end = text.find_first_not_of("0123456789.", at);
  if (end == std::string::npos) end = text.size();
  if (text.substr(at, end - at).find('.') == std::string::npos) return "";
  if (end + 1 < text.size() && text[end] == '-' && std::isdigit(static_cast<unsigned char>(text[end + 1]))) {
    end = text.find_first_not_of("0123456789", end + 1);
    if (end == std::string::npos) end = text.size();
  }
  return text.substr(at, end - at);
}

// Each release file the README names, "tavroctl_VERSION_ARCH.deb" or
// "TavroCtl-VERSION-...", and the image "tavroctl:VERSION", carries the
// release's version that is built.
TEST(Readme, NamesTheReleaseFilesOfThisVersion) {
  int named = 0;
  for (const std::string& line : Readme()) {
    for (const std::string prefix : {"tavroctl_", "TavroCtl-", "tavroctl:"}) {
      for (std::size_t at = line.find(prefix); at != std::string::npos; at = line.find(prefix, at + 1)) {
        const std::string version = VersionAt(line, at + prefix.size());
        if (version.empty()) continue;
        EXPECT_EQ(version, TAVRO_RELEASE_VERSION) << line;
        ++named;
      }
    }
  }
  EXPECT_GT(named, 0) << "the README names no release file";
}

TEST(Readme, VersionAtReadsReleaseVersions) {
  EXPECT_EQ(VersionAt("tavroctl_1.0.0.0-2_amd64.deb", 9), "1.0.0.0-2");
  EXPECT_EQ(VersionAt("TavroCtl-1.0.0.0-2-linux-x86_64", 9), "1.0.0.0-2");
  EXPECT_EQ(VersionAt("TavroCtl-1.0.0.0-linux-x86_64", 9), "1.0.0.0");
  EXPECT_EQ(VersionAt("tavroctl:1.0.0.0-12", 9), "1.0.0.0-12");
  EXPECT_EQ(VersionAt("tavroctl_maintainers", 9), "");
}

// Every curl command against a server outside the HTTP interface's own
// examples (which show "TavroCtl -l 8080" without -a) is one against the
// service or the container, which want credentials: without them a reader
// gets 401.
TEST(Readme, EveryCurlAgainstTheServiceCarriesCredentials) {
  const Lines readme = Readme();
  const Lines own_examples = Section(readme, "## HTTP interface");
  ASSERT_FALSE(own_examples.empty());
  int checked = 0;
  for (const std::string& line : readme) {
    if (std::find(own_examples.begin(), own_examples.end(), line) != own_examples.end()) continue;
    for (std::size_t at = line.find("curl "); at != std::string::npos; at = line.find("curl ", at + 1)) {
      // The command: to the end of its backquoted span, or of the line.
      const std::size_t end = line.find('`', at);
      const std::string command = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (command.find("http://") == std::string::npos) continue;
      EXPECT_TRUE(command.find(" -u ") != std::string::npos || command.find("--netrc-file") != std::string::npos)
          << command;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0) << "no curl command found";
}

// The stages of the shell pipelines in `lines`: continuation lines (after
// "|", "&&" or "\") and quoted text that spans lines are joined first; the
// text in quotes counts as one word, whatever it holds.
std::vector<Lines> Pipelines(const Lines& lines) {
  std::vector<Lines> pipelines;
  std::string stage;
  Lines stages;
  char quote = 0;
  const auto end_stage = [&] {
    const std::size_t first = stage.find_first_not_of(' ');
    if (first != std::string::npos) stages.push_back(stage.substr(first, stage.find_last_not_of(' ') - first + 1));
    stage.clear();
  };
  for (const std::string& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
        stage += c;
        continue;
      }
      if (c == '\'' || c == '"') {
        quote = c;
        stage += c;
      } else if (c == '|' && (i + 1 == line.size() || line[i + 1] != '|')) {
        end_stage();
      } else if (c == '&' && i + 1 < line.size() && line[i + 1] == '&') {
        end_stage();
        pipelines.push_back(std::exchange(stages, {}));
        ++i;
      } else {
        stage += c;
      }
    }
    const std::size_t last = line.find_last_not_of(' ');
    const bool continued =
        quote != 0 || (last != std::string::npos &&
                       (line[last] == '|' || line[last] == '\\' || (last > 0 && line.compare(last - 1, 2, "&&") == 0)));
    if (continued) {
      stage += ' ';
      continue;
    }
    end_stage();
    pipelines.push_back(std::exchange(stages, {}));
  }
  return pipelines;
}

// Whether a pipeline's stage asks something on the terminal: sudo (for the
// user's password) or systemd-ask-password, as the command itself, not in
// quoted text that another command runs.
bool Asks(const std::string& stage) {
  return stage.rfind("sudo ", 0) == 0 || stage.rfind("systemd-ask-password ", 0) == 0;
}

TEST(Readme, PipelinesCountTheirStagesOutsideQuotes) {
  const std::vector<Lines> pipelines =
      Pipelines({"a | b 'c | d' |", "  e \"d | f\"", "g && h |", "  i", "sh -c 'j |", "  k'"});
  ASSERT_EQ(pipelines.size(), 4u);
  EXPECT_EQ(pipelines[0], (Lines{"a", "b 'c | d'", "e \"d | f\""}));
  EXPECT_EQ(pipelines[1], (Lines{"g"}));
  EXPECT_EQ(pipelines[2], (Lines{"h", "i"}));
  EXPECT_EQ(pipelines[3], (Lines{"sh -c 'j |   k'"}));
}

// Two commands of one pipeline that both ask on the terminal read what the
// user types at the same time: the answer to one prompt can reach the other
// one, the user's password ending up as the credential. The credential step
// asks one question at a time.
TEST(Readme, CredentialStepAsksOneQuestionAtATime) {
  const Lines steps = ReadmeCommands("## Service", "store the");
  bool asks_for_the_credential = false;
  for (const Lines& pipeline : Pipelines(steps)) {
    std::string text;
    for (const std::string& stage : pipeline) text += stage + " | ";
    EXPECT_LE(std::count_if(pipeline.begin(), pipeline.end(), Asks), 1) << text;
    if (text.find("systemd-ask-password") != std::string::npos) asks_for_the_credential = true;
  }
  EXPECT_TRUE(asks_for_the_credential) << Joined(steps);
}

// For each firewall the README shows, its commands let in both ports: UDP
// 10000 for the sockets' answers and the HTTP mode's TCP port.
TEST(Readme, FirewallExamplesOpenTheSocketsAndTheHttpPort) {
  const Lines section = Section(Readme(), "## Ports and firewalls");
  std::vector<Lines> blocks = CodeBlocks(section, "sh");
  for (Lines& block : CodeBlocks(section, "bat")) blocks.push_back(block);
  ASSERT_EQ(blocks.size(), 4u) << "nftables, ufw, firewalld and Windows";
  const std::vector<std::vector<std::string>> both_ports = {
      {"udp dport 10000", "tcp dport 8080"},
      {"10000/udp", "8080/tcp"},
      {"10000/udp", "8080/tcp"},
      {"protocol=UDP localport=10000", "protocol=TCP localport=8080"},
  };
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    for (const std::string& port : both_ports[i]) EXPECT_THAT(Joined(blocks[i]), ::testing::HasSubstr(port));
  }
}

// The service's settings that the README and the man page name are the
// unit's, and the README's table lists every one of them.
TEST(Readme, NamesTheServiceSettingsOfTheUnit) {
  std::set<std::string> unit;
  for (const std::string& line : FileLines(kSource / "packaging/tavroctl.service.in")) {
    const std::string key = "Environment=";
    if (line.rfind(key, 0) == 0) unit.insert(line.substr(key.size(), line.find('=', key.size()) - key.size()));
  }
  ASSERT_FALSE(unit.empty());

  // Names such as TAVROCTL_PORT: "TAVRO", capitals and at least one '_'.
  const auto named_in = [](const Lines& lines) {
    std::set<std::string> names;
    for (const std::string& line : lines) {
      for (std::size_t at = line.find("TAVRO"); at != std::string::npos; at = line.find("TAVRO", at + 1)) {
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '_')) continue;
        std::size_t end = at;
        while (end < line.size() && (std::isupper(static_cast<unsigned char>(line[end])) || line[end] == '_')) ++end;
        const std::string name = line.substr(at, end - at);
        if (name.find('_') != std::string::npos) names.insert(name);
      }
    }
    return names;
  };
  for (const std::string& name : named_in(Readme())) EXPECT_TRUE(unit.count(name)) << "README: " << name;
  for (const std::string& name : named_in(FileLines(kSource / "packaging/TavroCtl.1"))) {
    EXPECT_TRUE(unit.count(name)) << "man page: " << name;
  }
  const std::set<std::string> in_service_section = named_in(Section(Readme(), "## Service"));
  for (const std::string& name : unit) EXPECT_TRUE(in_service_section.count(name)) << "not in the README: " << name;
}

// A release as a change log tells it: its version, its date (YYYY-MM-DD) and
// its items, each item's text on one line, without Markdown's backquotes.
struct Release {
  std::string Version;
  std::string Date;
  Lines Items;
};

// `text` with Markdown's backquotes gone and every run of blanks one space.
std::string PlainItem(const std::string& text) {
  std::string plain;
  for (const char c : text) {
    if (c == '`') continue;
    if (c == ' ' && (plain.empty() || plain.back() == ' ')) continue;
    plain += c;
  }
  while (!plain.empty() && plain.back() == ' ') plain.pop_back();
  return plain;
}

// CHANGELOG.md's release sections, "## VERSION (YYYY-MM-DD)", newest first;
// an "## Unreleased" section above them is not a release.
std::vector<Release> MarkdownReleases() {
  std::vector<Release> releases;
  bool in_release = false;
  for (const std::string& line : FileLines(kSource / "CHANGELOG.md")) {
    if (line.rfind("## ", 0) == 0) {
      const std::size_t open = line.find(" (");
      in_release = open != std::string::npos && line.back() == ')';
      if (in_release) releases.push_back({line.substr(3, open - 3), line.substr(open + 2, line.size() - open - 3), {}});
    } else if (in_release && line.rfind("- ", 0) == 0) {
      releases.back().Items.push_back(PlainItem(line.substr(2)));
    } else if (in_release && line.rfind("  ", 0) == 0 && !releases.back().Items.empty()) {
      releases.back().Items.back() = PlainItem(releases.back().Items.back() + " " + line);
    }
  }
  return releases;
}

// The entries of the Debian package's change log, newest first: the version
// of "tavroctl (VERSION) ...", the date of the maintainer line (" -- name
// <address>  Fri, 18 Dec 2026 12:00:00 +0000") and the "  * " items.
std::vector<Release> PackageReleases() {
  const std::vector<std::string> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<Release> releases;
  for (const std::string& line : FileLines(kSource / "packaging/changelog")) {
    if (line.rfind("tavroctl (", 0) == 0) {
      releases.push_back({line.substr(10, line.find(')') - 10), "", {}});
    } else if (releases.empty()) {
      continue;
    } else if (line.rfind("  * ", 0) == 0) {
      releases.back().Items.push_back(PlainItem(line.substr(4)));
    } else if (line.rfind("    ", 0) == 0 && !releases.back().Items.empty()) {
      releases.back().Items.back() = PlainItem(releases.back().Items.back() + " " + line);
    } else if (line.rfind(" -- ", 0) == 0) {
      // "Fri, 18 Dec 2026 ..." after the two spaces that end the address.
      const std::string date = line.substr(line.find(">  ") + 3);
      const auto month = std::find(months.begin(), months.end(), date.substr(8, 3));
      const int number = static_cast<int>(month - months.begin()) + 1;
      releases.back().Date = date.substr(12, 4) + "-" + (number < 10 ? "0" : "") + std::to_string(number) + "-" +
                             date.substr(5, 2);
    }
  }
  return releases;
}

// The two change logs tell the same releases, with the same dates; the
// newest one, the one this build is, with the same items, so that the
// package's users read what the README's readers read.
TEST(Changelog, TellsTheReleasesOfThePackagesChangelog) {
  const std::vector<Release> markdown = MarkdownReleases();
  const std::vector<Release> package = PackageReleases();
  ASSERT_FALSE(package.empty());
  ASSERT_EQ(markdown.size(), package.size()) << "releases in CHANGELOG.md and in packaging/changelog";
  for (std::size_t i = 0; i < package.size(); ++i) {
    EXPECT_EQ(markdown[i].Version, package[i].Version);
    EXPECT_EQ(markdown[i].Date, package[i].Date) << package[i].Version;
  }
  EXPECT_EQ(package.front().Version, TAVRO_RELEASE_VERSION);
  EXPECT_EQ(markdown.front().Items, package.front().Items);
}

}  // namespace
}  // namespace tavro::test
