// The service's start script: how the unit's settings and the credential
// become TavroCtl's command line, and which settings stop the start; the
// starts that cannot succeed for this user or this machine (a credential it
// cannot read, a port below 1024 without the capability, a port in use); and
// the container's start, which waits after a refusal. The script under test
// runs a stand-in that records its arguments, never the program itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/packaging/command.h"
#include "tests/support/eventually.h"
#include "tests/support/process.h"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

constexpr int kConfigurationError = 78;

// The table fills the fields by position, so their order matters. ExitCode decides which half of
// the expectation counts: 0 compares Arguments, anything else looks for Message.
struct ScriptCase {
  std::string Name;
  Words Environment;                     // NAME=value settings of the unit
  // nullopt writes no file at all, which is a different case from a file with unusable content.
  std::optional<std::string> Credential;  // content of the tavroctl-auth file
  int ExitCode = 0;
  // Compared as a whole, so a missing, extra or reordered word fails the case.
  Words Arguments;        // what TavroCtl is started with, when it is started
  std::string Message;    // a part of the script's own message, when it stops
};

// Test names carry the case; the parameter itself need not be printed.
void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.Name; }

class ServiceScript : public ::testing::TestWithParam<ScriptCase> {
 protected:
  // A parameterized test's name holds a slash, as in
  // "StartsTheProgramOrStopsWithAMessage/ZeroTimeout", which would become a nested path; hence the
  // dash. The process ID keeps test processes that run side by side apart.
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    Dir = fs::temp_directory_path() / ("tavro-service-" + std::to_string(getpid()) + "-" + name);
    // A record left in a directory of the same name would look like a started program.
    fs::remove_all(Dir);
    // The credentials directory exists in every case, so a missing credential is a missing file,
    // not a missing directory.
    fs::create_directories(Dir / "credentials");
  }
  void TearDown() override { fs::remove_all(Dir); }

  // Runs the script with only `environment` (and PATH) set, as systemd does.
  CommandResult Run(const ScriptCase& c) {
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the script starts. It is written as given, with or without a line end, because the cases
    // depend on those bytes.
    if (c.Credential) std::ofstream(Dir / "credentials" / "tavroctl-auth") << *c.Credential;
    Words argv = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "TAVRO_RECORD_FILE=" + Record().string(),
                  "CREDENTIALS_DIRECTORY=" + (Dir / "credentials").string()};
    // env takes NAME=value words up to the first word without an equals sign and runs the rest as
    // the command, so the settings must come before /bin/sh.
    argv.insert(argv.end(), c.Environment.begin(), c.Environment.end());
    argv.insert(argv.end(), {"/bin/sh", TAVRO_SERVICE_SCRIPT_PATH});
    return RunToEnd(argv, std::chrono::seconds(20));
  }

  fs::path Record() const { return Dir / "arguments"; }

  // The arguments the stand-in received, or nullopt when it never ran.
  std::optional<Words> Recorded() const {
    // A file that cannot be opened counts as "never ran"; an empty one would give an empty list, a
    // start without arguments.
    std::ifstream in(Record());
    if (!in) return std::nullopt;
    Words words;
    // One line is one argument. "--auth=my user:pass word" must come back as a single word; had
    // the script split it at the spaces, three words would differ from the expected one.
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
    // Comparing optionals lets a start that never happened fail as a mismatch instead of reading
    // an empty optional.
    EXPECT_EQ(Recorded(), std::optional<Words>(c.Arguments));
    // A successful start must print nothing.
    EXPECT_EQ(result.Text(), "");
  } else {
    EXPECT_EQ(Recorded(), std::nullopt) << "the program was started";
    EXPECT_NE(result.Text().find(c.Message), std::string::npos) << result.Text();
  }
}

// Builds the expected command line in the script's order: Started("8080", "15", "10000", "a:b")
// gives -l 8080 -t 15 -p 10000 --auth=a:b. Without `auth` the option is left out altogether. A
// host goes between -p and --auth, so the cases with one write their list out.
Words Started(const std::string& port, const std::string& timeout, const std::string& device_port,
              const std::optional<std::string>& auth) {
  Words words = {"-l", port, "-t", timeout, "-p", device_port};
  if (auth) words.push_back("--auth=" + *auth);
  return words;
}

// The script puts -q before all other options; `started` is a copy, so inserting at its front
// changes no other list.
Words Quiet(Words started) {
  started.insert(started.begin(), "-q");
  return started;
}

// Settings left out or empty take the defaults 8080, 15 and 10000, and an empty host gives no
// --host. Numbers are decimal despite leading zeros: 08080 becomes 8080 and 010 becomes 10, not
// octal 8. The port cases sit at the edges of 1 to 65535, with 0 and 65536 refused, while a
// timeout of 0 is accepted. A new row needs a unique name of letters, digits or underscores, since
// it becomes part of the test's name.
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
    {"HostOfASocket", {"TAVROCTL_HOST=192.168.20.15"}, "a:b", 0,
     {"-l", "8080", "-t", "15", "-p", "10000", "--host=192.168.20.15", "--auth=a:b"}, ""},
    {"HostOfANetworkWithoutAuthentication", {"TAVROCTL_HOST=10.0.255.255", "TAVROCTL_AUTH=none"}, std::nullopt, 0,
     {"-l", "8080", "-t", "15", "-p", "10000", "--host=10.0.255.255"}, ""},
    {"EmptyHostBroadcasts", {"TAVROCTL_HOST="}, "a:b", 0, Started("8080", "15", "10000", "a:b"), ""},
    {"HostName", {"TAVROCTL_HOST=socket.lan"}, "a:b", kConfigurationError, {},
     "TAVROCTL_HOST=socket.lan is not an IPv4 address"},
    {"HostWithANumberTooLarge", {"TAVROCTL_HOST=192.168.1.256"}, "a:b", kConfigurationError, {}, "TAVROCTL_HOST"},
    {"HostWithThreeNumbers", {"TAVROCTL_HOST=192.168.1"}, "a:b", kConfigurationError, {}, "TAVROCTL_HOST"},
    {"HostWithFiveNumbers", {"TAVROCTL_HOST=1.2.3.4.5"}, "a:b", kConfigurationError, {}, "TAVROCTL_HOST"},
    {"HostWithAnEmptyNumber", {"TAVROCTL_HOST=1..3.4"}, "a:b", kConfigurationError, {}, "TAVROCTL_HOST"},
    {"HostWithALongNumber", {"TAVROCTL_HOST=1.2.3.0004"}, "a:b", kConfigurationError, {}, "TAVROCTL_HOST"},
    {"HostWithALeadingZero", {"TAVROCTL_HOST=192.168.01.15"}, "a:b", kConfigurationError, {}, "TAVROCTL_HOST"},
};

INSTANTIATE_TEST_SUITE_P(Table, ServiceScript, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScriptCase>& info) { return info.param.Name; });

// The script as another user than root runs it, and as it runs while it
// looks at a port or waits in a container: started, its lines read as they
// come.
class ServiceScriptStart : public ::testing::Test {
 protected:
  // These tests have no parameter, so the name holds no slash to replace.
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Dir = fs::temp_directory_path() / ("tavro-service-start-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(Dir);
    fs::create_directories(Dir / "credentials");
    // The stand-in of an unprivileged start writes its record here.
    fs::permissions(Dir, fs::perms::all);
  }
  // The script's handle goes first, before the directory the script works in is deleted.
  void TearDown() override {
    Script.reset();
    // Closes the listener of a test that never freed its port; FreeThePort sets -1, so nothing is
    // closed twice.
    if (Listener >= 0) close(Listener);
    fs::remove_all(Dir);
  }

  // The file belongs to the user running the test, so a script started as nobody reads it only
  // through the bits for others.
  void WriteCredential(const std::string& text, fs::perms permissions) {
    const fs::path file = Dir / "credentials" / "tavroctl-auth";
    std::ofstream(file) << text;
    fs::permissions(file, permissions);
  }

  // Starts the script with `environment` (NAME=value) and `arguments`; as
  // the user nobody, without capabilities or with CAP_NET_BIND_SERVICE,
  // when `user` says so.
  enum class User { kRoot, kNobody, kNobodyMayBindLowPorts };
  // Returns while the script is still running; WaitForLine and Ended follow it from there. The
  // command is built in layers, setpriv, then env, then sh, each replacing itself with the next,
  // so the process ID stays that of the script.
  void Start(const Words& environment, const Words& arguments = {}, User user = User::kRoot) {
    Words argv;
    if (user != User::kRoot) {
      // Changing the user needs a test that runs as root. Clearing the groups keeps nobody from
      // reading files through a group of the test's own user.
      argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
      if (user == User::kNobodyMayBindLowPorts) {
        // An ambient capability must also be inheritable, and it is the ambient set that survives
        // the exec of an ordinary program such as env or sh. With the inheritable set alone the
        // script would arrive without the capability.
        argv.insert(argv.end(), {"--inh-caps=+net_bind_service", "--ambient-caps=+net_bind_service"});
      }
    }
    argv.insert(argv.end(), {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "TAVRO_RECORD_FILE=" + Record().string(),
                             "CREDENTIALS_DIRECTORY=" + (Dir / "credentials").string()});
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.insert(argv.end(), {"/bin/sh", TAVRO_SERVICE_SCRIPT_PATH});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Replaces the script of an earlier start, but leaves Output as it is: a test that starts
    // twice clears it itself. Merging stderr brings the script's messages into the lines that are
    // read.
    Script = Process::Start(argv, SpawnOptions{.NamespacePath = "", .MergeStderr = true});
  }

  // Reads the script's lines until one holds `text`; they all go to Output.
  bool WaitForLine(const std::string& text) {
    // Gives up with false when ReadLine yields no line. What was read until then is in Output for
    // the failure text, and a later Ended goes on with the line after the match.
    while (const auto line = Script->ReadLine(std::chrono::seconds(60))) {
      Output.push_back(*line);
      if (line->find(text) != std::string::npos) return true;
    }
    return false;
  }

  // The script's end: its exit code, every line read into Output.
  int Ended() {
    for (const std::string& line : Script->ReadAllLines(std::chrono::seconds(60))) Output.push_back(line);
    // Stays -1 when the script does not end in time, which matches none of the expected codes.
    int exit_code = -1;
    EXPECT_TRUE(Script->WaitExit(std::chrono::seconds(30), &exit_code)) << "the script did not end";
    return exit_code;
  }

  // A TCP port of this machine's loopback on which this test listens, as
  // another program holding the service's port does.
  int HoldAPort() {
    // Close-on-exec keeps the script from inheriting this socket. With a copy in the child,
    // FreeThePort would close only the test's own and the port would stay in use.
    Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at 0, so the kernel picks a free one at bind, and getsockname below fetches
    // the number.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (Listener < 0 || bind(Listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(Listener, 1) != 0 ||
        getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot listen on a port";
      // The failure is recorded but does not stop the test; 0 is a port that the script refuses as
      // out of range.
      return 0;
    }
    return ntohs(address.sin_port);
  }
  void FreeThePort() {
    close(Listener);
    Listener = -1;
  }

  fs::path Record() const { return Dir / "arguments"; }
  // Asks only whether the program was started; its arguments are the table's matter.
  bool Recorded() const { return fs::exists(Record()); }
  std::string Text() const {
    std::string text;
    for (const std::string& line : Output) text += line + "\n";
    return text;
  }

  fs::path Dir;
  std::unique_ptr<Process> Script;
  // Lines of the script in the order read, gathered over all starts of a test until cleared.
  Words Output;
  int Listener = -1;
};

TEST_F(ServiceScriptStart, RefusesACredentialItCannotRead) {
  // Only the owner may read the file, and the script runs as nobody: root would read it despite
  // the permissions.
  WriteCredential("admin:kiwi7\n", fs::perms::owner_read | fs::perms::owner_write);
  Start({}, {}, User::kNobody);
  EXPECT_EQ(Ended(), kConfigurationError);
  EXPECT_THAT(Text(), ::testing::HasSubstr("the credential tavroctl-auth cannot be read"));
  EXPECT_FALSE(Recorded()) << "the program was started";
}

TEST_F(ServiceScriptStart, RefusesALowPortWithoutTheCapability) {
  std::ifstream first_file("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  int first = 1024;
  // When the file cannot be opened, `first` keeps the usual 1024.
  first_file >> first;
  if (first <= 1) GTEST_SKIP() << "every port is unprivileged on this machine";
  // The highest port that still needs the capability: 1023 when the first unprivileged one is
  // 1024. A limit of 1 or less leaves no such port, hence the skip above.
  const std::string port = std::to_string(first - 1);
  // Readable for others, so that nobody gets past the credential and the port is the only reason
  // to refuse.
  WriteCredential("admin:kiwi7\n", fs::perms::owner_read | fs::perms::others_read);
  Start({"TAVROCTL_PORT=" + port}, {}, User::kNobody);
  EXPECT_EQ(Ended(), kConfigurationError);
  EXPECT_THAT(Text(), ::testing::HasSubstr("TCP port " + port + " is below 1024 and needs the capability "
                                           "CAP_NET_BIND_SERVICE: grant it with AmbientCapabilities="));
  EXPECT_FALSE(Recorded()) << "the program was started";

  // The refused start left no record, so one found after the second start can only come from that
  // one.
  Output.clear();
  Start({"TAVROCTL_PORT=" + port}, {}, User::kNobodyMayBindLowPorts);
  EXPECT_EQ(Ended(), 0) << Text();
  EXPECT_TRUE(Recorded()) << "with the capability, the program was not started";
}

TEST_F(ServiceScriptStart, LooksThreeTimesAtAPortInUseThenRefuses) {
  const std::string port = std::to_string(HoldAPort());
  WriteCredential("admin:kiwi7\n", fs::perms::owner_read);
  Start({"TAVROCTL_PORT=" + port});
  EXPECT_EQ(Ended(), kConfigurationError);
  // Counts whole lines, and the final refusal goes on differently after "another program". Three
  // looks have two waits of 5 seconds between them, so this test takes about ten seconds.
  EXPECT_EQ(std::count(Output.begin(), Output.end(),
                       "tavroctl: TCP port " + port + " is in use by another program; looking again in 5 seconds"),
            2)
      << Text();
  EXPECT_THAT(Text(), ::testing::HasSubstr("TCP port " + port + " is in use by another program (ss -tlpn"));
  EXPECT_FALSE(Recorded()) << "the program was started";
}

TEST_F(ServiceScriptStart, StartsOnceAPortInUseIsFreed) {
  const std::string port = std::to_string(HoldAPort());
  WriteCredential("admin:kiwi7\n", fs::perms::owner_read);
  Start({"TAVROCTL_PORT=" + port});
  // The port may be freed only after the script has found it in use; freed earlier, the first look
  // could succeed and the wait would go untested.
  ASSERT_TRUE(WaitForLine("looking again")) << Text();
  FreeThePort();
  EXPECT_EQ(Ended(), 0) << Text();
  EXPECT_TRUE(Recorded()) << "the program was not started once the port was free";
}

// In a container the script says what to change there, and then waits: the
// engine would start a container that ends again at once, for ever.
TEST_F(ServiceScriptStart, InAContainerSaysWhatToDoAndWaits) {
  // Neither round writes a credential, yet the second expects the message about the port.
  const std::vector<std::pair<Words, std::string>> refusals = {
      {{}, "tavroctl: no secret tavroctl-auth: mount a file that holds user:password at " +
               (Dir / "credentials").string() + "/tavroctl-auth"},
      {{"TAVROCTL_PORT=80a"}, "tavroctl: TAVROCTL_PORT=80a is not a number"},
  };
  for (const auto& [environment, message] : refusals) {
    SCOPED_TRACE(message);
    // Without this, the first round's waiting line would still stand in the text of the second.
    Output.clear();
    Start(environment, {"--container"});
    ASSERT_TRUE(WaitForLine("the container waits until it is restarted")) << Text();
    EXPECT_THAT(Text(), ::testing::HasSubstr(message));
    // Waiting: the script itself has become a long sleep, and is still there.
    const auto process_name = [&] {
      // The kernel changes this name when the process executes another program, so it turns from
      // the shell's to "sleep" under the same process ID. It reads as empty once the process is
      // gone.
      std::ifstream comm("/proc/" + std::to_string(Script->Pid()) + "/comm");
      std::string name;
      std::getline(comm, name);
      return name;
    };
    // The waiting line is printed before the shell becomes sleep, so the name is polled rather
    // than read once.
    EXPECT_TRUE(EventuallyHolds([&] { return process_name() == "sleep"; }, std::chrono::seconds(60)))
        << process_name();
    EXPECT_TRUE(Script->Running());
    EXPECT_FALSE(Recorded());
  }
}

TEST_F(ServiceScriptStart, RefusesAnUnknownMode) {
  Start({}, {"--later"});
  // A wrong argument is told apart from a refused configuration by its exit code, 2 instead of 78.
  EXPECT_EQ(Ended(), 2);
  EXPECT_THAT(Text(), ::testing::HasSubstr("usage:"));
}

}  // namespace
}  // namespace tavro::test
