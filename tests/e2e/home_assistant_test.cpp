// The README's Home Assistant recipes, run as Home Assistant runs them
// (tests/e2e/home_assistant_recipe.py) against two simulated sockets: the
// lamp (7A-76-19-0B-94-28) starts off, the fan (7A-76-19-0B-94-29) on. Each
// switch's state command, read by its template, gives the socket's state,
// before and after its on and off commands; all states read at once, as
// Home Assistant polls them, are right too.
#include <cstdlib>
#include <filesystem>

#include "tests/e2e/scenario.h"
#include "tests/e2e/server_watch.h"

namespace tavro::test {
namespace {

constexpr int kRecipeHttpPort = 8080;

class HomeAssistantRecipe : public Scenario {
 protected:
  void SetUp() override {
    BuildLab(2);
    StartSocket(0, {"--mac", "7A-76-19-0B-94-28", "--state", "0"});
    StartSocket(1, {"--mac", "7A-76-19-0B-94-29", "--state", "1"});
  }

  // The recipe's commands find TavroCtl on their PATH, as the README says.
  RunResult RunRecipe(int block, const std::vector<std::string>& steps) {
    const std::string program_folder = std::filesystem::path(kTavroCtlPath).parent_path().string();
    const char* path = std::getenv("PATH");
    std::vector<std::string> argv = {"env", "PATH=" + program_folder + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
                                     "python3", TAVRO_RECIPE_SCRIPT, TAVRO_README_PATH, std::to_string(block)};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return RunToEnd([&] { return Lab().Spawn(Lab().HostNamespace(), argv, true); }, seconds(180), seconds(5));
  }
};

const std::vector<std::string> kRecipeSteps = {"state:Lamp", "state:Fan", "on:Lamp", "off:Fan", "states"};
const Lines kRecipeOutput = {"Lamp off", "Fan on", "Lamp turned on", "Fan turned off", "Lamp on", "Fan off"};

// The service's recipe: curl with the recipe's credentials to the address
// it names, which the lab's host has here, and nowhere else.
TEST_F(HomeAssistantRecipe, HttpRecipeReadsAndSwitchesEachSocket) {
  RunCommand({"ip", "-n", Lab().HostNamespace(), "addr", "add", "192.168.1.5/32", "dev", "lo"});
  std::unique_ptr<Process> server =
      StartTavroCtl({"-q", "-l", std::to_string(kRecipeHttpPort), "-a", "user:secret"});
  ASSERT_TRUE(WaitUntilServing(Lab(), kRecipeHttpPort)) << "the server did not start";
  const RunResult run = RunRecipe(0, kRecipeSteps);
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, kRecipeOutput);
  EXPECT_FALSE(SocketLog(0, "dc").empty());
  EXPECT_FALSE(SocketLog(1, "dc").empty());
}

// TavroCtl run by Home Assistant itself, one command at a time.
TEST_F(HomeAssistantRecipe, ConsoleRecipeReadsAndSwitchesEachSocket) {
  const RunResult run = RunRecipe(1, kRecipeSteps);
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, kRecipeOutput);
}

}  // namespace
}  // namespace tavro::test
