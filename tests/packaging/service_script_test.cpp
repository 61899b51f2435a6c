// The service's start script: how the unit's settings and the credential
// become TavroCtl's command line, and which settings stop the start. The
// script under test runs a stand-in that records its arguments, never the
// program itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/packaging/command.h"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

constexpr int kConfigurationError = 78;

struct ScriptCase {
  std::string Name;
  Words Environment;                     // NAME=value settings of the unit
  std::optional<std::string> Credential;  // content of the tavroctl-auth file
  int ExitCode = 0;
  Words Arguments;        // what TavroCtl is started with, when it is started
  std::string Message;    // a part of the script's own message, when it stops
};

// Test names carry the case; the parameter itself need not be printed.
void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.Name; }

class ServiceScript : public ::testing::TestWithParam<ScriptCase> {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    Dir = fs::temp_directory_path() / ("tavro-service-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(Dir);
    fs::create_directories(Dir / "credentials");
  }
  void TearDown() override { fs::remove_all(Dir); }

  // Runs the script with only `environment` (and PATH) set, as systemd does.
  CommandResult Run(const ScriptCase& c) {
    if (c.Credential) std::ofstream(Dir / "credentials" / "tavroctl-auth") << *c.Credential;
    Words argv = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "TAVRO_RECORD_FILE=" + Record().string(),
                  "CREDENTIALS_DIRECTORY=" + (Dir / "credentials").string()};
    argv.insert(argv.end(), c.Environment.begin(), c.Environment.end());
    argv.insert(argv.end(), {"/bin/sh", TAVRO_SERVICE_SCRIPT_PATH});
    return RunToEnd(argv, std::chrono::seconds(20));
  }

  fs::path Record() const { return Dir / "arguments"; }

  // The arguments the stand-in received, or nullopt when it never ran.
  std::optional<Words> Recorded() const {
    std::ifstream in(Record());
    if (!in) return std::nullopt;
    Words words;
    for (std::string line; std::getline(in, line);) words.push_back(line);
    return words;
  }

  fs::path Dir;
};

TEST_P(ServiceScript, StartsTheProgramOrStopsWithAMessage) {
  const ScriptCase& c = GetParam();
  const CommandResult result = Run(c);
  EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Text();
  if (c.ExitCode == 0) {
    EXPECT_EQ(Recorded(), std::optional<Words>(c.Arguments));
    EXPECT_EQ(result.Text(), "");
  } else {
    EXPECT_EQ(Recorded(), std::nullopt) << "the program was started";
    EXPECT_NE(result.Text().find(c.Message), std::string::npos) << result.Text();
  }
}

Words Started(const std::string& port, const std::string& timeout, const std::string& device_port,
              const std::optional<std::string>& auth) {
  Words words = {"-l", port, "-t", timeout, "-p", device_port};
  if (auth) words.push_back("--auth=" + *auth);
  return words;
}

Words Quiet(Words started) {
  started.insert(started.begin(), "-q");
  return started;
}

const std::vector<ScriptCase> kCases = {
    {"DefaultsWithCredential", {}, "admin:kiwi7\n", 0, Started("8080", "15", "10000", "admin:kiwi7"), ""},
    {"CredentialWithoutLineEnd", {}, "admin:kiwi7", 0, Started("8080", "15", "10000", "admin:kiwi7"), ""},
    {"SpacesStayInOneArgument", {}, "my user:pass word\n", 0,
     Started("8080", "15", "10000", "my user:pass word"), ""},
    {"CredentialStartingWithDash", {}, "-admin:-pw\n", 0, Started("8080", "15", "10000", "-admin:-pw"), ""},
    {"SettingsFromTheUnit",
     {"TAVROCTL_PORT=9090", "TAVROCTL_TIMEOUT=30", "TAVROCTL_DEVICE_PORT=10001"}, "admin:kiwi7\n", 0,
     Started("9090", "30", "10001", "admin:kiwi7"), ""},
    {"LeadingZerosAreDecimal", {"TAVROCTL_PORT=08080", "TAVROCTL_TIMEOUT=010"}, "a:b", 0,
     Started("8080", "10", "10000", "a:b"), ""},
    {"ZeroTimeout", {"TAVROCTL_TIMEOUT=0"}, "a:b", 0, Started("8080", "0", "10000", "a:b"), ""},
    {"HighestPort", {"TAVROCTL_PORT=65535"}, "a:b", 0, Started("65535", "15", "10000", "a:b"), ""},
    {"NoAuthenticationWanted", {"TAVROCTL_AUTH=none"}, std::nullopt, 0,
     Started("8080", "15", "10000", std::nullopt), ""},
    {"NoAuthenticationIgnoresTheCredential", {"TAVROCTL_AUTH=none"}, "admin:kiwi7", 0,
     Started("8080", "15", "10000", std::nullopt), ""},
    {"QuietWanted", {"TAVROCTL_QUIET=yes"}, "a:b", 0, Quiet(Started("8080", "15", "10000", "a:b")), ""},
    {"QuietWithoutAuthentication", {"TAVROCTL_QUIET=yes", "TAVROCTL_AUTH=none"}, std::nullopt, 0,
     Quiet(Started("8080", "15", "10000", std::nullopt)), ""},
    {"LinesWanted", {"TAVROCTL_QUIET=no"}, "a:b", 0, Started("8080", "15", "10000", "a:b"), ""},
    {"UnknownQuietSetting", {"TAVROCTL_QUIET=1"}, "a:b", kConfigurationError, {},
     "TAVROCTL_QUIET=1 is neither yes nor no"},
    {"MissingCredential", {}, std::nullopt, kConfigurationError, {}, "no credential tavroctl-auth"},
    {"UnknownAuthSetting", {"TAVROCTL_AUTH=maybe"}, "a:b", kConfigurationError, {}, "TAVROCTL_AUTH=maybe"},
    {"PortWithLetters", {"TAVROCTL_PORT=80a"}, "a:b", kConfigurationError, {}, "TAVROCTL_PORT=80a is not a number"},
    {"NegativeTimeout", {"TAVROCTL_TIMEOUT=-1"}, "a:b", kConfigurationError, {}, "TAVROCTL_TIMEOUT=-1"},
    {"EmptyPort", {"TAVROCTL_PORT="}, "a:b", 0, Started("8080", "15", "10000", "a:b"), ""},
    {"PortZero", {"TAVROCTL_PORT=0"}, "a:b", kConfigurationError, {}, "TAVROCTL_PORT=0 is outside 1 to 65535"},
    {"PortTooHigh", {"TAVROCTL_PORT=65536"}, "a:b", kConfigurationError, {}, "outside 1 to 65535"},
    {"HugeNumber", {"TAVROCTL_DEVICE_PORT=99999999999999999999"}, "a:b", kConfigurationError, {},
     "TAVROCTL_DEVICE_PORT"},
    {"TimeoutTooLong", {"TAVROCTL_TIMEOUT=2000001"}, "a:b", kConfigurationError, {}, "TAVROCTL_TIMEOUT"},
    {"CredentialWithoutColon", {}, "admin\n", kConfigurationError, {}, "user:password"},
    {"CredentialWithTwoColons", {}, "admin:pass:word\n", kConfigurationError, {}, "one colon"},
    {"CredentialWithEmptyPassword", {}, "admin:\n", kConfigurationError, {}, "user:password"},
    {"CredentialWithEmptyUser", {}, ":pw\n", kConfigurationError, {}, "user:password"},
    {"CredentialWithWindowsLineEnd", {}, "admin:kiwi7\r\n", kConfigurationError, {}, "control character"},
    {"CredentialWithTab", {}, "admin:ki\twi7", kConfigurationError, {}, "control character"},
    {"CredentialWithQuote", {}, "\"admin\":kiwi7", kConfigurationError, {}, "double quote"},
    {"CredentialWithEscapeText", {}, "admin:ki@SP@wi7", kConfigurationError, {}, "user:password"},
};

INSTANTIATE_TEST_SUITE_P(Table, ServiceScript, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScriptCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace tavro::test
