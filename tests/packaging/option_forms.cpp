/*
 * Splits the program's option tables at white space and turns them into one list of OptionForm.
 * Short and long entries are paired by position; tables of different length, or a pair that
 * disagrees, throw std::logic_error, so no wrongly paired list reaches a caller. The long-only
 * entries follow, with letter 0.
 */
#include "tests/packaging/option_forms.h"

#include <sstream>
#include <stdexcept>

#include "app/command_line.h"

namespace tavro::test {
namespace {

std::vector<std::string> Words(const std::string& table) {
  std::istringstream in(table);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The colon must follow at least one character: "t:" takes a value, a lone ":" does not.
bool TakesValue(const std::string& entry) { return entry.size() > 1 && entry.back() == ':'; }

std::string WithoutColons(std::string entry) {
  while (!entry.empty() && entry.back() == ':') entry.pop_back();
  return entry;
}

}  // namespace

std::vector<OptionForm> ProgramOptions() {
  const std::vector<std::string> letters = Words(kShortOptions);
  const std::vector<std::string> names = Words(kLongOptions);
  if (letters.size() != names.size()) throw std::logic_error("option tables of different length");
  std::vector<OptionForm> options;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    // Each long name holds its letter: "off" for f, "listen" for l.
    if (TakesValue(letters[i]) != TakesValue(names[i]) || WithoutColons(names[i]).find(letters[i][0]) == std::string::npos) {
      // "t:" beside "timeout" ends here, as only one of them takes a value.
      throw std::logic_error("option tables do not pair " + letters[i] + " with " + names[i]);
    }
    options.push_back(OptionForm{letters[i][0], WithoutColons(names[i]), TakesValue(names[i])});
  }
  for (const std::string& name : Words(kLongOnlyOptions)) {
    options.push_back(OptionForm{0, WithoutColons(name), TakesValue(name)});
  }
  return options;
}

}  // namespace tavro::test
