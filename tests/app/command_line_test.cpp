#include "app/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavro {
namespace {

using ParameterList = std::vector<std::string>;

// The parameters in one readable text, blanks and empty ones visible.
std::string Joined(const ParameterList& parameters) {
  std::string text = "{";
  for (const std::string& p : parameters) {
    if (text.size() > 1) text += ' ';
    text += testing::PrintToString(p);
  }
  return text + "}";
}

// ---------------------------------------------------------------------------
// The check against the program's own tables.

struct CheckCase {
  ParameterList Parameters;
  bool Valid;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << Joined(c.Parameters) << (c.Valid ? " valid" : " invalid");
}

class ValidateProgramOptions : public testing::TestWithParam<CheckCase> {};

TEST_P(ValidateProgramOptions, AcceptsOrRejects) {
  const CheckCase& c = GetParam();
  const std::string error = CommandLineParameters(c.Parameters).ValidateOptions(kShortOptions, kLongOptions);
  if (c.Valid) {
    EXPECT_EQ(error, "") << Joined(c.Parameters);
  } else {
    EXPECT_NE(error, "") << Joined(c.Parameters);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Valid, ValidateProgramOptions,
    testing::Values(
        CheckCase{{}, true}, CheckCase{{"-s"}, true}, CheckCase{{"--scan"}, true},
        CheckCase{{"-h"}, true}, CheckCase{{"--help"}, true}, CheckCase{{"-q", "--quiet"}, true},
        CheckCase{{"-o", "7A-76-19-0B-94-28"}, true},
        CheckCase{{"--on=7A-76-19-0B-94-28"}, true},
        CheckCase{{"-f", "7A:76:19:0B:94:28", "-t", "30"}, true},
        CheckCase{{"--off=7A-76-19-0B-94-28"}, true},
        // An empty value passes the check; the MAC length is checked later.
        CheckCase{{"--on="}, true},
        // Letters without values may share one dash.
        CheckCase{{"-sq"}, true}, CheckCase{{"-qsh"}, true},
        // A letter with a value may end a group.
        CheckCase{{"-qt", "30"}, true},
        // Words that are not options are skipped, also after a letter without value.
        CheckCase{{"-s", "word"}, true}, CheckCase{{"word"}, true},
        CheckCase{{"foo", "bar", "-s"}, true}, CheckCase{{""}, true},
        CheckCase{{"-s", ""}, true},
        CheckCase{{"-t", "5", "--timeout=30"}, true},
        CheckCase{{"-l", "8080", "-t", "30", "-a", "admin:kiwi7"}, true},
        CheckCase{{"--listen=8080", "--auth=admin:kiwi7", "--port=10001"}, true},
        // A value may hold "=" and ":" freely.
        CheckCase{{"--auth=a=b:c"}, true}, CheckCase{{"-a", "a=b:c"}, true},
        CheckCase{{"-t", "abc", "-s"}, true}));

INSTANTIATE_TEST_SUITE_P(
    Invalid, ValidateProgramOptions,
    testing::Values(
        CheckCase{{"-"}, false}, CheckCase{{"--"}, false}, CheckCase{{"-S"}, false},
        CheckCase{{"--SCAN"}, false}, CheckCase{{"--Scan"}, false}, CheckCase{{"-x"}, false},
        CheckCase{{"--bogus"}, false}, CheckCase{{"--=x"}, false},
        // A value joined to a short letter.
        CheckCase{{"-o7A-76-19-0B-94-28"}, false},
        // A long option's value must be joined with "=".
        CheckCase{{"--on", "7A-76-19-0B-94-28"}, false}, CheckCase{{"--on"}, false},
        CheckCase{{"--timeout"}, false},
        // Options without value take no "=".
        CheckCase{{"--scan=1"}, false}, CheckCase{{"--scan=yes"}, false},
        CheckCase{{"--help=1"}, false}, CheckCase{{"--scan="}, false},
        // A short option's value is missing, empty or starts with "-".
        CheckCase{{"-o"}, false}, CheckCase{{"-o", "-s"}, false},
        CheckCase{{"-o", ""}, false}, CheckCase{{"-t", "-5"}, false},
        CheckCase{{"-s", "-o"}, false},
        // A letter with a value inside a group.
        CheckCase{{"-ts", "30"}, false}, CheckCase{{"-oq", "7A-76-19-0B-94-28"}, false},
        // Unknown characters in a group, the table's own ":" included.
        CheckCase{{"-sx"}, false}, CheckCase{{"-s-"}, false}, CheckCase{{"-s:"}, false},
        CheckCase{{"-s "}, false},
        // An error anywhere fails the whole command line, -h included.
        CheckCase{{"-h", "-x"}, false}, CheckCase{{"-s", "--bogus"}, false},
        CheckCase{{"-s", "word", "-"}, false}));

// ---------------------------------------------------------------------------
// The check follows whatever tables it is given.

struct TableCase {
  std::string ShortTable;
  std::string LongTable;
  ParameterList Parameters;
  bool Valid;
};

void PrintTo(const TableCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.ShortTable) << " " << testing::PrintToString(c.LongTable) << " "
      << Joined(c.Parameters) << (c.Valid ? " valid" : " invalid");
}

class ValidateOtherTables : public testing::TestWithParam<TableCase> {};

TEST_P(ValidateOtherTables, FollowsTheTables) {
  const TableCase& c = GetParam();
  const std::string error = CommandLineParameters(c.Parameters).ValidateOptions(c.ShortTable, c.LongTable);
  EXPECT_EQ(error.empty(), c.Valid) << Joined(c.Parameters) << " error: " << error;
}

constexpr const char* kShort = "a b: c::";
constexpr const char* kLong = "alpha beta: gamma::";

INSTANTIATE_TEST_SUITE_P(
    NoneRequiredOptional, ValidateOtherTables,
    testing::Values(
        TableCase{kShort, kLong, {"-a"}, true}, TableCase{kShort, kLong, {"-b", "v"}, true},
        TableCase{kShort, kLong, {"-b"}, false}, TableCase{kShort, kLong, {"-ab", "v"}, true},
        TableCase{kShort, kLong, {"-ba", "v"}, false},
        // An optional value may be there or not, but only on the last letter.
        TableCase{kShort, kLong, {"-c"}, true}, TableCase{kShort, kLong, {"-c", "v"}, true},
        TableCase{kShort, kLong, {"-ca"}, true}, TableCase{kShort, kLong, {"-ac", "v"}, true},
        TableCase{kShort, kLong, {"--alpha"}, true},
        TableCase{kShort, kLong, {"--alpha=1"}, false},
        TableCase{kShort, kLong, {"--beta=v"}, true}, TableCase{kShort, kLong, {"--beta"}, false},
        TableCase{kShort, kLong, {"--gamma"}, true},
        TableCase{kShort, kLong, {"--gamma=v"}, true},
        // The program's own options mean nothing here.
        TableCase{kShort, kLong, {"-s"}, false}, TableCase{kShort, kLong, {"--scan"}, false},
        // Names must match whole, not as prefixes.
        TableCase{kShort, kLong, {"--alp"}, false},
        TableCase{kShort, kLong, {"--alphabet"}, false}));

INSTANTIATE_TEST_SUITE_P(
    TableLayouts, ValidateOtherTables,
    testing::Values(
        // Long names separated by tabs, CR and LF.
        TableCase{"", "alpha\tbeta:\r\ngamma::", {"--gamma", "--beta=1", "--alpha"}, true},
        TableCase{"", "alpha\tbeta:\r\ngamma::", {"--beta"}, false},
        // Short letters written without spaces.
        TableCase{"ab:c", "", {"-a", "-b", "v", "-c"}, true},
        TableCase{"ab:c", "", {"-ab"}, false},
        // Empty tables accept only ordinary words.
        TableCase{"", "", {"word"}, true}, TableCase{"", "", {"-a"}, false},
        TableCase{"", "", {"--a"}, false}));

// ---------------------------------------------------------------------------
// Lookups.

struct LookupCase {
  ParameterList Parameters;
  char Letter;
  std::string LongName;
  bool Given;
  std::string Value;
};

void PrintTo(const LookupCase& c, std::ostream* os) {
  *os << Joined(c.Parameters) << " -" << c.Letter << " --" << c.LongName;
}

class OptionLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(OptionLookup, FindsTheOptionAndItsValue) {
  const LookupCase& c = GetParam();
  const CommandLineParameters command_line(c.Parameters);
  EXPECT_EQ(command_line.OptionGiven(c.Letter, c.LongName), c.Given)
      << Joined(c.Parameters) << " -" << c.Letter << " --" << c.LongName;
  EXPECT_EQ(command_line.OptionValue(c.Letter, c.LongName), c.Value)
      << Joined(c.Parameters) << " -" << c.Letter << " --" << c.LongName;
}

constexpr const char* kMac = "7A-76-19-0B-94-28";

INSTANTIATE_TEST_SUITE_P(
    ShortAndLongForms, OptionLookup,
    testing::Values(
        LookupCase{{"-s"}, 's', "scan", true, ""},
        LookupCase{{"--scan"}, 's', "scan", true, ""},
        LookupCase{{}, 's', "scan", false, ""},
        LookupCase{{"-q"}, 's', "scan", false, ""},
        LookupCase{{"-o", kMac}, 'o', "on", true, kMac},
        LookupCase{{"--on=7A-76-19-0B-94-28"}, 'o', "on", true, kMac},
        LookupCase{{"--on="}, 'o', "on", true, ""},
        // Lookups do not check: a bare long name counts, with an empty value.
        LookupCase{{"--on"}, 'o', "on", true, ""},
        // The value is everything after the first "=".
        LookupCase{{"--auth=admin:kiwi=7"}, 'a', "auth", true, "admin:kiwi=7"},
        LookupCase{{"-a", "admin:kiwi7"}, 'a', "auth", true, "admin:kiwi7"},
        // Other options and their values do not leak into each other.
        LookupCase{{"-o", "7A", "-f", "7B"}, 'o', "on", true, "7A"},
        LookupCase{{"-o", "7A", "-f", "7B"}, 'f', "off", true, "7B"},
        LookupCase{{"--on=7A", "--off=7B"}, 'f', "off", true, "7B"},
        // A value of an option without value is still the next word.
        LookupCase{{"-s", "word"}, 's', "scan", true, "word"}));

INSTANTIATE_TEST_SUITE_P(
    WhatDoesNotMatch, OptionLookup,
    testing::Values(
        // Groups select none of their letters.
        LookupCase{{"-sq"}, 's', "scan", false, ""},
        LookupCase{{"-sq"}, 'q', "quiet", false, ""},
        LookupCase{{"-ts", "5"}, 't', "timeout", false, ""},
        // Case matters.
        LookupCase{{"-S"}, 's', "scan", false, ""},
        LookupCase{{"--SCAN"}, 's', "scan", false, ""},
        // A long name matches whole, or up to "=".
        LookupCase{{"--online"}, 'o', "on", false, ""},
        LookupCase{{"--onx=5"}, 'o', "on", false, ""},
        LookupCase{{"--o"}, 'o', "on", false, ""},
        // A single dash never gives the long form, a double dash never the short one.
        LookupCase{{"-scan"}, 's', "scan", false, ""},
        LookupCase{{"--s"}, 's', "scan", false, ""},
        LookupCase{{"s"}, 's', "scan", false, ""},
        LookupCase{{"-"}, 's', "scan", false, ""},
        LookupCase{{"--"}, 's', "scan", false, ""},
        // The letter and the name are each only matched in their own form.
        LookupCase{{"--s=1"}, 's', "scan", false, ""}));

INSTANTIATE_TEST_SUITE_P(
    LastOccurrenceAndShortFirst, OptionLookup,
    testing::Values(
        LookupCase{{"-t", "5", "-t", "30"}, 't', "timeout", true, "30"},
        LookupCase{{"--timeout=5", "--timeout=30"}, 't', "timeout", true, "30"},
        LookupCase{{"-t", "5", "--timeout=30"}, 't', "timeout", true, "5"},
        LookupCase{{"--timeout=30", "-t", "5"}, 't', "timeout", true, "5"},
        // The last short form has no value: empty, not the long form's value.
        LookupCase{{"--timeout=30", "-t"}, 't', "timeout", true, ""},
        LookupCase{{"-t", "5", "-t"}, 't', "timeout", true, ""},
        LookupCase{{"--on=7A", "--on"}, 'o', "on", true, ""}));

INSTANTIATE_TEST_SUITE_P(
    ShortValues, OptionLookup,
    testing::Values(
        // A next parameter that starts with "-" is not a value.
        LookupCase{{"-o", "-s"}, 'o', "on", true, ""},
        LookupCase{{"-t", "-5"}, 't', "timeout", true, ""},
        LookupCase{{"-o"}, 'o', "on", true, ""},
        LookupCase{{"-l", ""}, 'l', "listen", true, ""},
        LookupCase{{"-t", " 5"}, 't', "timeout", true, " 5"},
        LookupCase{{"-o", "--on=7A"}, 'o', "on", true, ""}));

// ---------------------------------------------------------------------------
// Parameters.

TEST(TCommandLineParameters, AreNumberedFromOne) {
  const CommandLineParameters command_line({"-s", "word", ""});
  EXPECT_EQ(command_line.ParameterCount(), 3);
  EXPECT_EQ(command_line.Parameter(1), "-s");
  EXPECT_EQ(command_line.Parameter(2), "word");
  EXPECT_EQ(command_line.Parameter(3), "");
  EXPECT_THROW(command_line.Parameter(0), std::out_of_range);
  EXPECT_THROW(command_line.Parameter(4), std::out_of_range);
  EXPECT_THROW(command_line.Parameter(-1), std::out_of_range);
}

TEST(TCommandLineParameters, NoneGiven) {
  const CommandLineParameters command_line(ParameterList{});
  EXPECT_EQ(command_line.ParameterCount(), 0);
  EXPECT_THROW(command_line.Parameter(1), std::out_of_range);
  EXPECT_EQ(command_line.ValidateOptions(kShortOptions, kLongOptions), "");
}

TEST(TCommandLineParameters, FromArgvLeavesOutTheProgramName) {
  // A program name that looks like an option is never examined as one.
  char program[] = "-s";
  char first[] = "-t";
  char second[] = "30";
  char* argv[] = {program, first, second, nullptr};
  const CommandLineParameters command_line = CommandLineParameters::FromArgv(3, argv);
  EXPECT_EQ(command_line.ParameterCount(), 2);
  EXPECT_EQ(command_line.Parameter(1), "-t");
  EXPECT_EQ(command_line.Parameter(2), "30");
  EXPECT_FALSE(command_line.OptionGiven('s', "scan"));
  EXPECT_EQ(command_line.OptionValue('t', "timeout"), "30");

  const CommandLineParameters only_name = CommandLineParameters::FromArgv(1, argv);
  EXPECT_EQ(only_name.ParameterCount(), 0);
}

}  // namespace
}  // namespace tavro
