// The container image of the HTTP mode, run with podman inside a private lab
// against a simulated socket: the container joins the lab's host namespace,
// as host networking puts it into the network of the machine that runs it.
// podman keeps its images and containers in a folder of this test program,
// removed at its end; every container is removed after its test, and podman
// ends it by itself should this program die first. The README's container
// commands run as printed, with podman for docker, whose options it takes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/lab_http_client.h"
#include "tests/e2e/scenario.h"
#include "tests/packaging/readme.h"
#include "tests/support/eventually.h"
#include "tests/support/process.h"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

constexpr int kHttpPort = 8080;
constexpr const char* kCredential = "admin:kiwi7";
constexpr int kNobody = 65534;  // the image's user
// A state a container reaches by itself within seconds; generous for a busy
// machine.
constexpr auto kStateLimit = std::chrono::seconds(120);

// podman's folders, made once for the test program.
fs::path Store;

// podman with the folders of this test program. Its store needs no mounts
// (vfs); runc, because Debian 12's crun refuses a machine whose cgroup
// hierarchies are mixed (cgroup v1 beside a v2 with controllers).
std::vector<std::string> Podman(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"podman",
                                   "--root", (Store / "root").string(),
                                   "--runroot", (Store / "run").string(),
                                   "--storage-driver", "vfs",
                                   "--cgroup-manager", "cgroupfs",
                                   "--events-backend", "none",
                                   "--runtime", "runc"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// A limit that podman sets in the container and that it may set: not above
// this process's own.
std::string Limit(int resource, rlim_t wanted) {
  rlimit current{};
  getrlimit(resource, &current);
  const rlim_t value = std::min(wanted, current.rlim_max);
  return std::to_string(value) + ":" + std::to_string(value);
}

class ContainerImage : public Scenario {
 protected:
  static void SetUpTestSuite() {
    char folder[] = "/tmp/tavro-podman.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    Store = folder;
    // Every container's limits, also for the README's commands, which name
    // none: podman's own are above what this process may give.
    std::ofstream(Store / "containers.conf") << "[containers]\ndefault_ulimits = [\"nofile="
                                              << Limit(RLIMIT_NOFILE, 4096) << "\", \"nproc="
                                              << Limit(RLIMIT_NPROC, 4096) << "\"]\n";
    setenv("CONTAINERS_CONF", (Store / "containers.conf").c_str(), 1);
  }

  static void TearDownTestSuite() {
    if (Store.empty()) return;
    RunToEndQuietly(Podman({"rm", "--all", "--force", "--time", "0"}));
    std::error_code ignored;
    fs::remove_all(Store, ignored);
    Store.clear();
  }

  void SetUp() override { BuildLab(1); }

  void TearDown() override {
    for (const std::string& name : Started) RunToEndQuietly(Podman({"rm", "--force", "--time", "0", name}));
    if (fs::exists(ContainerIdFile())) {
      RunToEndQuietly(Podman({"rm", "--force", "--time", "0", "--cidfile", ContainerIdFile()}));
    }
    fs::remove(ContainerIdFile());
    Container.reset();
    Scenario::TearDown();
  }

  // Writes the secret file that a user mounts, by default readable by the
  // image's user only.
  std::string SecretFile(const std::string& credential, uid_t owner = kNobody,
                         fs::perms permissions = fs::perms::owner_read) {
    const fs::path file = Store / "tavroctl-auth";
    fs::remove(file);
    std::ofstream(file) << credential << "\n";
    EXPECT_EQ(chown(file.c_str(), owner, owner), 0);
    fs::permissions(file, permissions);
    return file.string();
  }

  // The container's log so far (podman logs), for a container started
  // detached under `name`.
  std::string Log(const std::string& name) { return RunCommand(Podman({"logs", name}), seconds(60)); }

  // A field of podman inspect ("{{.RestartCount}}") of the container `name`.
  std::string Inspect(const std::string& name, const std::string& format) {
    std::string value = RunCommand(Podman({"inspect", "--format", format, name}), seconds(60));
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  // Reads the container's lines until one holds `text`; false when it ends
  // or the limit passes first.
  bool WaitForLine(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kStateLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto line = Container->ReadLine(seconds(1));
      if (line && line->find(text) != std::string::npos) return true;
      if (!line && !Container->Running()) return false;
    }
    return false;
  }

  // Runs the image in the lab's host namespace with the podman run options
  // `options`; its output is the container's.
  void StartContainer(const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {
        "run", "--rm", "--cidfile", ContainerIdFile(),
        // A container whose test program died is ended all the same.
        "--timeout", "600",
        "--network", "ns:/run/netns/" + Lab().HostNamespace(),
        "--ulimit", "nofile=" + Limit(RLIMIT_NOFILE, 4096),
        "--ulimit", "nproc=" + Limit(RLIMIT_NPROC, 4096)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(std::string("oci-archive:") + TAVRO_IMAGE_PATH);
    SpawnOptions merged;
    merged.MergeStderr = true;
    Container = Process::Start(Podman(arguments), merged);
  }

  // Asks for "/" until the server answers (401 included); fails the test when
  // it never does or the container ends.
  void WaitUntilServing(int port) {
    const auto deadline = std::chrono::steady_clock::now() + seconds(120);
    while (std::chrono::steady_clock::now() < deadline && Container->Running()) {
      try {
        if (!Get(Lab(), port, "/").StatusLine.empty()) return;
      } catch (const std::runtime_error&) {
      }
      std::this_thread::sleep_for(milliseconds(200));
    }
    FAIL() << "the container did not serve on port " << port << "; it wrote "
           << ::testing::PrintToString(Container->ReadAllLines(seconds(1)));
  }

  // The process id, as this machine sees it, of the container's first process.
  int ContainerPid() {
    const std::string pid =
        RunCommand(Podman({"inspect", "--format", "{{.State.Pid}}", ReadContainerId()}), seconds(60));
    return std::stoi(pid);
  }

  std::string ScanAnswer(const std::string& state) {
    return "{\"result\": true, \"ip\": \"" + Lab().SocketAddress(0) + "\", \"mac\": \"" + std::string(kMac) +
           "\", \"state\": \"" + state + "\"}";
  }

  std::unique_ptr<Process> Container;
  std::vector<std::string> Started;  // containers started detached, by name

  std::string ContainerIdFile() const {
    return (Store / ("container-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())))
        .string();
  }

 private:
  std::string ReadContainerId() const {
    std::string id;
    std::ifstream(ContainerIdFile()) >> id;
    return id;
  }

  static void RunToEndQuietly(const std::vector<std::string>& argv) {
    try {
      RunCommand(argv, seconds(120));
    } catch (const std::runtime_error&) {
    }
  }
};

TEST_F(ContainerImage, ScansForTheSocketOnlyForTheCredentialOfTheMountedSecret) {
  StartSocket(0, {"--state", "1"});
  StartContainer({"--volume", SecretFile(kCredential) + ":/run/secrets/tavroctl-auth:ro"});
  WaitUntilServing(kHttpPort);

  const HttpReply anonymous = Get(Lab(), kHttpPort, "/scan");
  EXPECT_EQ(anonymous.StatusLine, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(anonymous.Header("www-authenticate"), "Basic realm=\"TavroCtl\"");
  EXPECT_EQ(Get(Lab(), kHttpPort, "/scan", BasicAuthorization("admin:kiwi8")).StatusLine,
            "HTTP/1.1 401 Unauthorized");
  const HttpReply scan = Get(Lab(), kHttpPort, "/scan", BasicAuthorization(kCredential));
  EXPECT_EQ(scan.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(scan.Body, ScanAnswer("on"));
  // Not quiet, as the service: TavroCtl's progress lines are in the log.
  EXPECT_TRUE(WaitForLine("Listening..."));

  // TavroCtl itself is the container's process, under the image's unprivileged user.
  struct stat process {};
  ASSERT_EQ(stat(("/proc/" + std::to_string(ContainerPid())).c_str(), &process), 0);
  EXPECT_EQ(process.st_uid, static_cast<uid_t>(kNobody));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(ContainerPid()) + "/exe").filename(), "TavroCtl");
}

TEST_F(ContainerImage, TakesTheServicesSettingsFromTheEnvironment) {
  StartSocket(0, {"--state", "0"});
  StartContainer({"--env", "TAVROCTL_AUTH=none", "--env", "TAVROCTL_PORT=9090", "--env", "TAVROCTL_QUIET=yes"});
  WaitUntilServing(9090);
  const HttpReply scan = Get(Lab(), 9090, "/scan");
  EXPECT_EQ(scan.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(scan.Body, ScanAnswer("off"));
  // Quiet: once the container has gone, its log holds no progress line.
  RunCommand(Podman({"stop", "--time", "0", "--cidfile", ContainerIdFile()}), seconds(120));
  const Lines output = Container->ReadAllLines(seconds(60));
  for (const std::string progress : {"Listening...", "Scanning..."}) {
    EXPECT_EQ(std::count(output.begin(), output.end(), progress), 0) << ::testing::PrintToString(output);
  }
}

// What the container's first process runs, by its command name (the
// kernel's "comm"), as this machine sees it.
std::string ProcessName(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Without a readable secret the container says what to do and waits instead
// of ending: under the README's restart policy, unless-stopped, it is never
// started again.
struct RefusalCase {
  std::string Name;
  bool WithSecret;
  uid_t Owner;
  fs::perms Permissions;
  std::string Message;
};

// Test names carry the case; the parameter itself need not be printed.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.Name; }

class ContainerRefusal : public ContainerImage, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ContainerRefusal, SaysWhatToDoAndWaitsWithoutRestarting) {
  const RefusalCase& c = GetParam();
  std::vector<std::string> run = {"run", "-d", "--name", "refused", "--restart", "unless-stopped",
                                  "--network", "ns:/run/netns/" + Lab().HostNamespace()};
  if (c.WithSecret) {
    run.insert(run.end(), {"--volume", SecretFile(kCredential, c.Owner, c.Permissions) +
                                           ":/run/secrets/tavroctl-auth:ro"});
  }
  run.push_back(std::string("oci-archive:") + TAVRO_IMAGE_PATH);
  RunCommand(Podman(run), seconds(120));
  Started.push_back("refused");

  EXPECT_TRUE(EventuallyHolds([&] { return Log("refused").find(c.Message) != std::string::npos; }, kStateLimit,
                              milliseconds(200)))
      << Log("refused");
  EXPECT_TRUE(EventuallyHolds([&] { return ProcessName(std::stoi(Inspect("refused", "{{.State.Pid}}"))) == "sleep"; },
                              kStateLimit, milliseconds(200)))
      << "the container's process is not waiting";
  EXPECT_THAT(Log("refused"), ::testing::HasSubstr("the container waits until it is restarted"));
  EXPECT_EQ(Inspect("refused", "{{.State.Status}}"), "running");
  EXPECT_EQ(Inspect("refused", "{{.RestartCount}}"), "0");
}

const std::vector<RefusalCase> kRefusals = {
    {"NoSecret", false, 0, fs::perms::none,
     "tavroctl: no secret tavroctl-auth: mount a file that holds user:password at /run/secrets/tavroctl-auth"},
    {"SecretOnlyRootMayRead", true, 0, fs::perms::owner_read | fs::perms::owner_write,
     "tavroctl: the secret /run/secrets/tavroctl-auth cannot be read by the container's user 65534"},
};

INSTANTIATE_TEST_SUITE_P(Table, ContainerRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.Name; });

// A secret file serves whoever owns it, as long as the container's user may
// read it.
TEST_F(ContainerImage, TakesASecretOfAnyOwnerThatItMayRead) {
  StartSocket(0, {"--state", "1"});
  StartContainer({"--volume", SecretFile(kCredential, 0, fs::perms::owner_read | fs::perms::owner_write |
                                                          fs::perms::group_read | fs::perms::others_read) +
                                  ":/run/secrets/tavroctl-auth:ro"});
  WaitUntilServing(kHttpPort);
  EXPECT_EQ(Get(Lab(), kHttpPort, "/scan", BasicAuthorization(kCredential)).Body, ScanAnswer("on"));
}

// The README's commands, as printed, with podman for docker: the secret
// file, its owner, the image loaded and run with the README's options (host
// networking, which podman takes from the lab's namespace it runs in), and
// the request with the credential typed at the prompt. The log has
// TavroCtl's lines, as the README says.
TEST_F(ContainerImage, RunsAsTheReadmeSays) {
  StartSocket(0, {"--state", "0"});
  const Lines load = ReadmeCommands("## Container", "podman load:");
  const Lines steps = ReadmeCommands("## Container", "Write the secret file beside it");
  const Lines run = ReadmeCommands("## Container", "or, without compose");
  ASSERT_EQ(load.size(), 1u);
  ASSERT_EQ(run.size(), 1u);
  const auto line_with = [&](const std::string& text) {
    const auto line = std::find_if(steps.begin(), steps.end(),
                                   [&](const std::string& step) { return step.find(text) != std::string::npos; });
    return line == steps.end() ? std::string() : *line;
  };
  const std::string write_secret = line_with("read -rsp");
  const std::string give_secret = line_with("chown");
  const std::string request = line_with("curl ");
  ASSERT_FALSE(write_secret.empty() || give_secret.empty() || request.empty()) << Joined(steps);

  // The archive's name is the README's example, the image this build's.
  std::string load_this = load[0];
  load_this.replace(load_this.find(" TavroCtl-"), std::string::npos, std::string(" ") + TAVRO_IMAGE_PATH);
  const fs::path folder = Store / "readme";
  fs::create_directories(folder);
  std::string podman;
  for (const std::string& word : Podman({})) podman += word + " ";
  WriteLines(folder / "steps.sh", {"set -e", "cd " + folder.string(), "docker() { " + podman + "\"$@\"; }",
                                   "sudo() { \"$@\"; }", load_this, write_secret, give_secret, run[0]});
  WriteLines(folder / "typed", {"user:password"});
  Started.push_back("tavroctl");
  RunCommand({"nsenter", "--net=/run/netns/" + Lab().HostNamespace(), "bash", "-c",
              "exec bash " + (folder / "steps.sh").string() + " <" + (folder / "typed").string()},
             seconds(180));

  struct stat secret {};
  ASSERT_EQ(stat((folder / "tavroctl-auth").c_str(), &secret), 0);
  EXPECT_EQ(secret.st_uid, static_cast<uid_t>(kNobody));
  EXPECT_EQ(secret.st_mode & 0777, 0600u);
  EXPECT_TRUE(EventuallyHolds(
      [&] {
        try {
          return !Get(Lab(), kHttpPort, "/").StatusLine.empty();
        } catch (const std::runtime_error&) {
          return false;
        }
      },
      kStateLimit, milliseconds(200)))
      << Log("tavroctl");
  auto curl = Lab().Spawn(Lab().HostNamespace(), {"sh", "-c", request}, true);
  const Lines answer = curl->ReadAllLines(seconds(60));
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.back(), ScanAnswer("off"));
  EXPECT_EQ(Inspect("tavroctl", "{{.HostConfig.RestartPolicy.Name}}"), "unless-stopped");
  EXPECT_THAT(Log("tavroctl"), ::testing::HasSubstr("Listening..."));
}

}  // namespace
}  // namespace tavro::test
