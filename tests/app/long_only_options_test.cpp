// The options that have a long form only: the check takes them with the
// program's long table, and their lookups read the long form alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"

namespace tavro {
namespace {

using Words = std::vector<std::string>;

bool ProgramAccepts(const Words& parameters) {
  const std::string long_options = std::string(kLongOptions) + " " + kLongOnlyOptions;
  return CommandLineParameters(parameters).ValidateOptions(kShortOptions, long_options).empty();
}

TEST(LongOnlyOptions, PassTheCheckInTheirLongFormOnly) {
  for (const Words& valid : {Words{"-s", "--all"}, Words{"--state=7A-76-19-0B-94-28"}, Words{"--state="},
                             Words{"--host=192.168.1.255", "-s"}, Words{"--version"}, Words{"--exit-status", "-s"},
                             Words{"-q", "--all", "--host=10.0.0.1", "--exit-status", "-t", "3"}}) {
    EXPECT_TRUE(ProgramAccepts(valid)) << testing::PrintToString(valid);
  }
  // Flags take no value, the others need "="; there are no letters for them.
  for (const Words& invalid : {Words{"--all=1"}, Words{"--state"}, Words{"--state", "7A-76-19-0B-94-28"},
                               Words{"--host"}, Words{"--version=2"}, Words{"--exit-status=1"}, Words{"--ALL"},
                               Words{"--exit_status"}, Words{"-A"}, Words{"-x"}}) {
    EXPECT_FALSE(ProgramAccepts(invalid)) << testing::PrintToString(invalid);
  }
}

TEST(LongOnlyOptions, LookupsReadTheLastLongForm) {
  const CommandLineParameters parameters({"--host=10.0.0.1", "-s", "--host=10.0.0.2", "--all", "--state="});
  EXPECT_TRUE(parameters.LongOptionGiven("all"));
  EXPECT_TRUE(parameters.LongOptionGiven("state"));
  EXPECT_FALSE(parameters.LongOptionGiven("version"));
  EXPECT_EQ(parameters.LongOptionValue("host"), "10.0.0.2");
  EXPECT_EQ(parameters.LongOptionValue("state"), "");
  EXPECT_EQ(parameters.LongOptionValue("all"), "");
  // A single dash is never a long form, nor is a longer name.
  const CommandLineParameters others({"-all", "--allx", "--hostname=x"});
  EXPECT_FALSE(others.LongOptionGiven("all"));
  EXPECT_FALSE(others.LongOptionGiven("host"));
}

}  // namespace
}  // namespace tavro
