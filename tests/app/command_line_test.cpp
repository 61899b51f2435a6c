#include "app/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavro {
namespace {

using TParameters = std::vector<std::string>;

// The parameters in one readable text, blanks and empty ones visible.
std::string Joined(const TParameters& parameters) {
  std::string text = "{";
  for (const std::string& p : parameters) {
    if (text.size() > 1) text += ' ';
    text += testing::PrintToString(p);
  }
  return text + "}";
}

// ---------------------------------------------------------------------------
// The check against the program's own tables.

struct TCheckCase {
  TParameters Parameters;
  bool Valid;
};

void PrintTo(const TCheckCase& c, std::ostream* os) {
  *os << Joined(c.Parameters) << (c.Valid ? " valid" : " invalid");
}

class ValidateProgramOptions : public testing::TestWithParam<TCheckCase> {};

TEST_P(ValidateProgramOptions, AcceptsOrRejects) {
  const TCheckCase& c = GetParam();
  const std::string error = TCommandLine(c.Parameters).ValidateOptions(kShortOptions, kLongOptions);
  if (c.Valid) {
    EXPECT_EQ(error, "") << Joined(c.Parameters);
  } else {
    EXPECT_NE(error, "") << Joined(c.Parameters);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Valid, ValidateProgramOptions,
    testing::Values(
        TCheckCase{{}, true}, TCheckCase{{"-s"}, true}, TCheckCase{{"--scan"}, true},
        TCheckCase{{"-h"}, true}, TCheckCase{{"--help"}, true}, TCheckCase{{"-q", "--quiet"}, true},
        TCheckCase{{"-o", "7A-76-19-0B-94-28"}, true},
        TCheckCase{{"--on=7A-76-19-0B-94-28"}, true},
        TCheckCase{{"-f", "7A:76:19:0B:94:28", "-t", "30"}, true},
        TCheckCase{{"--off=7A-76-19-0B-94-28"}, true},
        // An empty value passes the check; the MAC length is checked later.
        TCheckCase{{"--on="}, true},
        // Letters without values may share one dash.
        TCheckCase{{"-sq"}, true}, TCheckCase{{"-qsh"}, true},
        // A letter with a value may end a group.
        TCheckCase{{"-qt", "30"}, true},
        // Words that are not options are skipped, also after a letter without value.
        TCheckCase{{"-s", "word"}, true}, TCheckCase{{"word"}, true},
        TCheckCase{{"foo", "bar", "-s"}, true}, TCheckCase{{""}, true},
        TCheckCase{{"-s", ""}, true},
        TCheckCase{{"-t", "5", "--timeout=30"}, true},
        TCheckCase{{"-l", "8080", "-t", "30", "-a", "admin:kiwi7"}, true},
        TCheckCase{{"--listen=8080", "--auth=admin:kiwi7", "--port=10001"}, true},
        // A value may hold "=" and ":" freely.
        TCheckCase{{"--auth=a=b:c"}, true}, TCheckCase{{"-a", "a=b:c"}, true},
        TCheckCase{{"-t", "abc", "-s"}, true}));

INSTANTIATE_TEST_SUITE_P(
    Invalid, ValidateProgramOptions,
    testing::Values(
        TCheckCase{{"-"}, false}, TCheckCase{{"--"}, false}, TCheckCase{{"-S"}, false},
        TCheckCase{{"--SCAN"}, false}, TCheckCase{{"--Scan"}, false}, TCheckCase{{"-x"}, false},
        TCheckCase{{"--bogus"}, false}, TCheckCase{{"--=x"}, false},
        // A value joined to a short letter.
        TCheckCase{{"-o7A-76-19-0B-94-28"}, false},
        // A long option's value must be joined with "=".
        TCheckCase{{"--on", "7A-76-19-0B-94-28"}, false}, TCheckCase{{"--on"}, false},
        TCheckCase{{"--timeout"}, false},
        // Options without value take no "=".
        TCheckCase{{"--scan=1"}, false}, TCheckCase{{"--scan=yes"}, false},
        TCheckCase{{"--help=1"}, false}, TCheckCase{{"--scan="}, false},
        // A short option's value is missing, empty or starts with "-".
        TCheckCase{{"-o"}, false}, TCheckCase{{"-o", "-s"}, false},
        TCheckCase{{"-o", ""}, false}, TCheckCase{{"-t", "-5"}, false},
        TCheckCase{{"-s", "-o"}, false},
        // A letter with a value inside a group.
        TCheckCase{{"-ts", "30"}, false}, TCheckCase{{"-oq", "7A-76-19-0B-94-28"}, false},
        // Unknown characters in a group, the table's own ":" included.
        TCheckCase{{"-sx"}, false}, TCheckCase{{"-s-"}, false}, TCheckCase{{"-s:"}, false},
        TCheckCase{{"-s "}, false},
        // An error anywhere fails the whole command line, -h included.
        TCheckCase{{"-h", "-x"}, false}, TCheckCase{{"-s", "--bogus"}, false},
        TCheckCase{{"-s", "word", "-"}, false}));

// ---------------------------------------------------------------------------
// The check follows whatever tables it is given.

struct TTableCase {
  std::string ShortTable;
  std::string LongTable;
  TParameters Parameters;
  bool Valid;
};

void PrintTo(const TTableCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.ShortTable) << " " << testing::PrintToString(c.LongTable) << " "
      << Joined(c.Parameters) << (c.Valid ? " valid" : " invalid");
}

class ValidateOtherTables : public testing::TestWithParam<TTableCase> {};

TEST_P(ValidateOtherTables, FollowsTheTables) {
  const TTableCase& c = GetParam();
  const std::string error = TCommandLine(c.Parameters).ValidateOptions(c.ShortTable, c.LongTable);
  EXPECT_EQ(error.empty(), c.Valid) << Joined(c.Parameters) << " error: " << error;
}

constexpr const char* kShort = "a b: c::";
constexpr const char* kLong = "alpha beta: gamma::";

INSTANTIATE_TEST_SUITE_P(
    NoneRequiredOptional, ValidateOtherTables,
    testing::Values(
        TTableCase{kShort, kLong, {"-a"}, true}, TTableCase{kShort, kLong, {"-b", "v"}, true},
        TTableCase{kShort, kLong, {"-b"}, false}, TTableCase{kShort, kLong, {"-ab", "v"}, true},
        TTableCase{kShort, kLong, {"-ba", "v"}, false},
        // An optional value may be there or not, but only on the last letter.
        TTableCase{kShort, kLong, {"-c"}, true}, TTableCase{kShort, kLong, {"-c", "v"}, true},
        TTableCase{kShort, kLong, {"-ca"}, true}, TTableCase{kShort, kLong, {"-ac", "v"}, true},
        TTableCase{kShort, kLong, {"--alpha"}, true},
        TTableCase{kShort, kLong, {"--alpha=1"}, false},
        TTableCase{kShort, kLong, {"--beta=v"}, true}, TTableCase{kShort, kLong, {"--beta"}, false},
        TTableCase{kShort, kLong, {"--gamma"}, true},
        TTableCase{kShort, kLong, {"--gamma=v"}, true},
        // The program's own options mean nothing here.
        TTableCase{kShort, kLong, {"-s"}, false}, TTableCase{kShort, kLong, {"--scan"}, false},
        // Names must match whole, not as prefixes.
        TTableCase{kShort, kLong, {"--alp"}, false},
        TTableCase{kShort, kLong, {"--alphabet"}, false}));

INSTANTIATE_TEST_SUITE_P(
    TableLayouts, ValidateOtherTables,
    testing::Values(
        // Long names separated by tabs, CR and LF.
        TTableCase{"", "alpha\tbeta:\r\ngamma::", {"--gamma", "--beta=1", "--alpha"}, true},
        TTableCase{"", "alpha\tbeta:\r\ngamma::", {"--beta"}, false},
        // Short letters written without spaces.
        TTableCase{"ab:c", "", {"-a", "-b", "v", "-c"}, true},
        TTableCase{"ab:c", "", {"-ab"}, false},
        // Empty tables accept only ordinary words.
        TTableCase{"", "", {"word"}, true}, TTableCase{"", "", {"-a"}, false},
        TTableCase{"", "", {"--a"}, false}));

// ---------------------------------------------------------------------------
// Lookups.

struct TLookupCase {
  TParameters Parameters;
  char Letter;
  std::string LongName;
  bool Given;
  std::string Value;
};

void PrintTo(const TLookupCase& c, std::ostream* os) {
  *os << Joined(c.Parameters) << " -" << c.Letter << " --" << c.LongName;
}

class OptionLookup : public testing::TestWithParam<TLookupCase> {};

TEST_P(OptionLookup, FindsTheOptionAndItsValue) {
  const TLookupCase& c = GetParam();
  const TCommandLine command_line(c.Parameters);
  EXPECT_EQ(command_line.OptionGiven(c.Letter, c.LongName), c.Given)
      << Joined(c.Parameters) << " -" << c.Letter << " --" << c.LongName;
  EXPECT_EQ(command_line.OptionValue(c.Letter, c.LongName), c.Value)
      << Joined(c.Parameters) << " -" << c.Letter << " --" << c.LongName;
}

constexpr const char* kMac = "7A-76-19-0B-94-28";

INSTANTIATE_TEST_SUITE_P(
    ShortAndLongForms, OptionLookup,
    testing::Values(
        TLookupCase{{"-s"}, 's', "scan", true, ""},
        TLookupCase{{"--scan"}, 's', "scan", true, ""},
        TLookupCase{{}, 's', "scan", false, ""},
        TLookupCase{{"-q"}, 's', "scan", false, ""},
        TLookupCase{{"-o", kMac}, 'o', "on", true, kMac},
        TLookupCase{{"--on=7A-76-19-0B-94-28"}, 'o', "on", true, kMac},
        TLookupCase{{"--on="}, 'o', "on", true, ""},
        // Lookups do not check: a bare long name counts, with an empty value.
        TLookupCase{{"--on"}, 'o', "on", true, ""},
        // The value is everything after the first "=".
        TLookupCase{{"--auth=admin:kiwi=7"}, 'a', "auth", true, "admin:kiwi=7"},
        TLookupCase{{"-a", "admin:kiwi7"}, 'a', "auth", true, "admin:kiwi7"},
        // Other options and their values do not leak into each other.
        TLookupCase{{"-o", "7A", "-f", "7B"}, 'o', "on", true, "7A"},
        TLookupCase{{"-o", "7A", "-f", "7B"}, 'f', "off", true, "7B"},
        TLookupCase{{"--on=7A", "--off=7B"}, 'f', "off", true, "7B"},
        // A value of an option without value is still the next word.
        TLookupCase{{"-s", "word"}, 's', "scan", true, "word"}));

INSTANTIATE_TEST_SUITE_P(
    WhatDoesNotMatch, OptionLookup,
    testing::Values(
        // Groups select none of their letters.
        TLookupCase{{"-sq"}, 's', "scan", false, ""},
        TLookupCase{{"-sq"}, 'q', "quiet", false, ""},
        TLookupCase{{"-ts", "5"}, 't', "timeout", false, ""},
        // Case matters.
        TLookupCase{{"-S"}, 's', "scan", false, ""},
        TLookupCase{{"--SCAN"}, 's', "scan", false, ""},
        // A long name matches whole, or up to "=".
        TLookupCase{{"--online"}, 'o', "on", false, ""},
        TLookupCase{{"--onx=5"}, 'o', "on", false, ""},
        TLookupCase{{"--o"}, 'o', "on", false, ""},
        // A single dash never gives the long form, a double dash never the short one.
        TLookupCase{{"-scan"}, 's', "scan", false, ""},
        TLookupCase{{"--s"}, 's', "scan", false, ""},
        TLookupCase{{"s"}, 's', "scan", false, ""},
        TLookupCase{{"-"}, 's', "scan", false, ""},
        TLookupCase{{"--"}, 's', "scan", false, ""},
        // The letter and the name are each only matched in their own form.
        TLookupCase{{"--s=1"}, 's', "scan", false, ""}));

INSTANTIATE_TEST_SUITE_P(
    LastOccurrenceAndShortFirst, OptionLookup,
    testing::Values(
        TLookupCase{{"-t", "5", "-t", "30"}, 't', "timeout", true, "30"},
        TLookupCase{{"--timeout=5", "--timeout=30"}, 't', "timeout", true, "30"},
        TLookupCase{{"-t", "5", "--timeout=30"}, 't', "timeout", true, "5"},
        TLookupCase{{"--timeout=30", "-t", "5"}, 't', "timeout", true, "5"},
        // The last short form has no value: empty, not the long form's value.
        TLookupCase{{"--timeout=30", "-t"}, 't', "timeout", true, ""},
        TLookupCase{{"-t", "5", "-t"}, 't', "timeout", true, ""},
        TLookupCase{{"--on=7A", "--on"}, 'o', "on", true, ""}));

INSTANTIATE_TEST_SUITE_P(
    ShortValues, OptionLookup,
    testing::Values(
        // A next parameter that starts with "-" is not a value.
        TLookupCase{{"-o", "-s"}, 'o', "on", true, ""},
        TLookupCase{{"-t", "-5"}, 't', "timeout", true, ""},
        TLookupCase{{"-o"}, 'o', "on", true, ""},
        TLookupCase{{"-l", ""}, 'l', "listen", true, ""},
        TLookupCase{{"-t", " 5"}, 't', "timeout", true, " 5"},
        TLookupCase{{"-o", "--on=7A"}, 'o', "on", true, ""}));

// ---------------------------------------------------------------------------
// Parameters.

TEST(TCommandLineParameters, AreNumberedFromOne) {
  const TCommandLine command_line({"-s", "word", ""});
  EXPECT_EQ(command_line.ParameterCount(), 3);
  EXPECT_EQ(command_line.Parameter(1), "-s");
  EXPECT_EQ(command_line.Parameter(2), "word");
  EXPECT_EQ(command_line.Parameter(3), "");
  EXPECT_THROW(command_line.Parameter(0), std::out_of_range);
  EXPECT_THROW(command_line.Parameter(4), std::out_of_range);
  EXPECT_THROW(command_line.Parameter(-1), std::out_of_range);
}

TEST(TCommandLineParameters, NoneGiven) {
  const TCommandLine command_line(TParameters{});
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
  const TCommandLine command_line = TCommandLine::FromArgv(3, argv);
  EXPECT_EQ(command_line.ParameterCount(), 2);
  EXPECT_EQ(command_line.Parameter(1), "-t");
  EXPECT_EQ(command_line.Parameter(2), "30");
  EXPECT_FALSE(command_line.OptionGiven('s', "scan"));
  EXPECT_EQ(command_line.OptionValue('t', "timeout"), "30");

  const TCommandLine only_name = TCommandLine::FromArgv(1, argv);
  EXPECT_EQ(only_name.ParameterCount(), 0);
}

}  // namespace
}  // namespace tavro
