// The container image of the HTTP mode, run with podman inside a private lab
// against a simulated socket: the container joins the lab's host namespace,
// as host networking puts it into the network of the machine that runs it.
// podman keeps its images and containers in a folder of this test program,
// removed at its end; every container is removed after its test, and podman
// ends it by itself should this program die first.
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
#include "tests/support/process.h"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

constexpr int kHttpPort = 8080;
constexpr const char* kCredential = "admin:kiwi7";
constexpr int kNobody = 65534;  // the image's user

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
    if (fs::exists(ContainerIdFile())) {
      RunToEndQuietly(Podman({"rm", "--force", "--time", "0", "--cidfile", ContainerIdFile()}));
    }
    fs::remove(ContainerIdFile());
    Container.reset();
    Scenario::TearDown();
  }

  // Writes the secret file that a user mounts, readable by the image's user only.
  std::string SecretFile(const std::string& credential) {
    const fs::path file = Store / "tavroctl-auth";
    std::ofstream(file) << credential << "\n";
    EXPECT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
    fs::permissions(file, fs::perms::owner_read);
    return file.string();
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

 private:
  std::string ContainerIdFile() const {
    return (Store / ("container-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())))
        .string();
  }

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

  // TavroCtl itself is the container's process, under the image's unprivileged user.
  struct stat process {};
  ASSERT_EQ(stat(("/proc/" + std::to_string(ContainerPid())).c_str(), &process), 0);
  EXPECT_EQ(process.st_uid, static_cast<uid_t>(kNobody));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(ContainerPid()) + "/exe").filename(), "TavroCtl");
}

TEST_F(ContainerImage, TakesTheServicesSettingsFromTheEnvironment) {
  StartSocket(0, {"--state", "0"});
  StartContainer({"--env", "TAVROCTL_AUTH=none", "--env", "TAVROCTL_PORT=9090"});
  WaitUntilServing(9090);
  const HttpReply scan = Get(Lab(), 9090, "/scan");
  EXPECT_EQ(scan.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(scan.Body, ScanAnswer("off"));
}

TEST_F(ContainerImage, RefusesToStartWithoutTheSecret) {
  StartContainer({});
  int exit_code = -1;
  ASSERT_TRUE(Container->WaitExit(seconds(120), &exit_code)) << "the container did not end";
  EXPECT_EQ(exit_code, 78);
  const Lines output = Container->ReadAllLines(seconds(5));
  const auto refusal = [](const std::string& line) {
    return line.rfind("tavroctl: no credential tavroctl-auth", 0) == 0;
  };
  EXPECT_TRUE(std::any_of(output.begin(), output.end(), refusal)) << ::testing::PrintToString(output);
}

}  // namespace
}  // namespace tavro::test
