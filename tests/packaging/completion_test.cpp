// The bash completion offers exactly the program's options, and nothing while
// an option's value is being typed.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/packaging/command.h"
#include "tests/packaging/option_forms.h"

namespace tavro::test {
namespace {

using Words = std::vector<std::string>;
using Offers = std::set<std::string>;

// What the completion offers for the command line `words`, the last of which
// is the word under the cursor. bash has already cut the line at its word
// breaks, "=" and ":" included, as it does for a real completion.
Offers Complete(const Words& words) {
  const std::string bash = FindTool("bash");
  if (bash.empty()) throw std::runtime_error("bash not found");
  Words argv = {bash, "--norc", "--noprofile", "-c",
                "source \"$1\" && shift && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && _tavroctl && "
                "printf '%s\\n' \"${COMPREPLY[@]}\"",
                "bash", TAVRO_COMPLETION_PATH};
  argv.insert(argv.end(), words.begin(), words.end());
  const CommandResult result = RunToEnd(argv);
  if (result.ExitCode != 0) throw std::runtime_error("completion failed: " + result.Text());
  Offers offers;
  for (const std::string& line : result.Lines) {
    if (!line.empty()) offers.insert(line);
  }
  return offers;
}

// The options (short and long forms) that begin with `prefix`.
Offers OptionsStartingWith(const std::string& prefix) {
  Offers offers;
  for (const OptionForm& option : ProgramOptions()) {
    for (const std::string& form : {option.Short(), option.Long()}) {
      if (!form.empty() && form.rfind(prefix, 0) == 0) offers.insert(form);
    }
  }
  return offers;
}

struct CompletionCase {
  std::string Name;
  Words CommandLine;  // "TavroCtl" and the words after it; the last is completed
  Offers Expected;
};

void PrintTo(const CompletionCase& c, std::ostream* out) { *out << c.Name; }

class Completion : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(Completion, OffersTheExpectedWords) {
  EXPECT_EQ(Complete(GetParam().CommandLine), GetParam().Expected);
}

std::vector<CompletionCase> Cases() {
  const std::string mac = "7A-76-19-0B-94-28";
  std::vector<CompletionCase> cases = {
      {"EmptyWordOffersEveryOption", {"TavroCtl", ""}, OptionsStartingWith("")},
      {"DashOffersEveryOption", {"TavroCtl", "-"}, OptionsStartingWith("-")},
      {"DoubleDashOffersLongForms", {"TavroCtl", "--"}, OptionsStartingWith("--")},
      {"PrefixNarrowsTheLongForms", {"TavroCtl", "--o"}, {"--on=", "--off="}},
      {"LongFormWithValueEndsInEquals", {"TavroCtl", "--ti"}, {"--timeout="}},
      {"LaterOptionAfterAFlag", {"TavroCtl", "-s", "--q"}, {"--quiet"}},
      {"LaterOptionAfterAMacValue", {"TavroCtl", "-o", mac, "--t"}, {"--timeout="}},
      {"LaterOptionAfterALongValue", {"TavroCtl", "--on", "=", mac, "-"}, OptionsStartingWith("-")},
      {"LongFormOnlyWithValue", {"TavroCtl", "--st"}, {"--state="}},
      {"LongFormOnlyFlags", {"TavroCtl", "-s", "--e"}, {"--exit-status"}},
      {"ValueOfALongFormOnly", {"TavroCtl", "--host", "=", ""}, {}},
      {"RightAfterEquals", {"TavroCtl", "--listen", "="}, {}},
      {"ValueOfALongForm", {"TavroCtl", "--listen", "=", ""}, {}},
      {"MacTypedWithColons", {"TavroCtl", "-o", "7A", ":", "76"}, {}},
      {"UnknownPrefix", {"TavroCtl", "--x"}, {}},
      {"OrdinaryWord", {"TavroCtl", "word"}, {}},
  };
  // Each short option that takes a value takes the next word: nothing to offer.
  for (const OptionForm& option : ProgramOptions()) {
    if (option.TakesValue && option.HasShort()) {
      cases.push_back({std::string("ValueOfDash") + option.Letter, {"TavroCtl", option.Short(), ""}, {}});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, Completion, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CompletionCase>& info) { return info.param.Name; });

TEST(CompletionScript, RegistersItselfForBothNamesOfTheProgram) {
  const CommandResult result = RunToEnd({FindTool("bash"), "--norc", "--noprofile", "-c",
                                         "source \"$1\" && complete -p TavroCtl tavroctl", "bash",
                                         TAVRO_COMPLETION_PATH});
  ASSERT_EQ(result.ExitCode, 0) << result.Text();
  EXPECT_EQ(result.Text(), "complete -F _tavroctl TavroCtl\ncomplete -F _tavroctl tavroctl\n");
}

}  // namespace
}  // namespace tavro::test
