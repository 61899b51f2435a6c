/*
 * Checks how the simulator's command line becomes an Options value. ParseOptions either returns
 * the filled Options or throws UsageError, whose text tells the user what was wrong. The tests go
 * from no arguments through every kind of value to refused input, and end with the help text.
 */
#include "tools/s20sim/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavro::sim {
namespace {

using ::testing::HasSubstr;

TEST(SimulatorOptions, DefaultsPlayTheUsualSocket) {
  const Options options = ParseOptions({});
  EXPECT_EQ(options.Port, 10000);
  EXPECT_EQ(options.Mac, (MacAddress{0x7A, 0x76, 0x19, 0x0B, 0x94, 0x28}));
  EXPECT_EQ(options.State, 0);
  EXPECT_FALSE(options.ReplyPort);
  EXPECT_FALSE(options.FixedState);
}

TEST(SimulatorOptions, ValuesFollowAsTheNextArgumentOrAfterAnEqualsSign) {
  // Mixes both spellings: "--port" takes the argument after it, "--mac=" the rest of its own.
  // Options such as "--no-dc" take no value, so the argument after one is read as the next option.
  const Options options = ParseOptions({"--port", "10001", "--mac=11:22:33:44:55:66", "--state", "1",
                                        "--reply-port=10002", "--fixed-state", "200", "--delay-ms", "50", "--drop",
                                        "25", "--seed", "9", "--log", "/tmp/x.log", "--no-dc", "--malformed",
                                        "--oversized", "--feedback", "--silent-after-discover", "--quiet"});
  EXPECT_EQ(options.Port, 10001);
  EXPECT_EQ(options.Mac, (MacAddress{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
  EXPECT_EQ(options.State, 1);
  EXPECT_EQ(options.ReplyPort, 10002);
  EXPECT_EQ(options.FixedState, 200);
  EXPECT_EQ(options.DelayMs, 50);
  EXPECT_EQ(options.DropPercent, 25);
  EXPECT_EQ(options.Seed, 9u);
  EXPECT_EQ(options.LogPath, "/tmp/x.log");
  EXPECT_TRUE(options.NoControlAnswer && options.Malformed && options.Oversized && options.Feedback && options.SilentAfterDiscover &&
              options.Quiet);
}

TEST(SimulatorOptions, RefusesWhatItCannotUse) {
  // The numbers lie just outside their ranges: 0 and 65536 around 1 to 65535, 101 above 100.
  // "--quiet=1" is refused as a whole because that option takes no value.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--port", "0"}, "--port needs a number from 1 to 65535"},
      {{"--port", "65536"}, "--port needs a number"},
      {{"--state", "2"}, "--state needs a number from 0 to 1"},
      {{"--drop", "101"}, "--drop needs a number from 0 to 100"},
      {{"--delay-ms", "x"}, "--delay-ms needs a number"},
      {{"--mac", "GG-76-19-0B-94-28"}, "--mac: \"$GG\" is an invalid integer"},
      {{"--port"}, "--port needs a value"},
      {{"--bogus"}, "unknown option \"--bogus\""},
      {{"--quiet=1"}, "unknown option \"--quiet=1\""},
  };
  for (const auto& [arguments, message] : cases) {
    try {
      ParseOptions(arguments);
      // ADD_FAILURE, unlike FAIL, does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted " << arguments[0];
    } catch (const UsageError& error) {
      EXPECT_THAT(error.what(), HasSubstr(message));
    }
  }
}

TEST(SimulatorOptions, HelpNamesEveryOption) {
  const std::string help = HelpText();
  for (const char* option : {"--port", "--mac", "--state", "--log", "--quiet", "--reply-port", "--no-dc",
                             "--fixed-state", "--delay-ms", "--drop", "--seed", "--malformed", "--oversized", "--feedback",
                             "--silent-after-discover", "--help"}) {
    // The two leading hyphens matter: "--port" is not found inside "--reply-port", so each name
    // must stand in the help by itself.
    EXPECT_THAT(help, HasSubstr(option));
  }
  EXPECT_TRUE(ParseOptions({"--help"}).Help);
}

}  // namespace
}  // namespace tavro::sim
