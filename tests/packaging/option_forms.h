// The options of TavroCtl as a user types them, taken from the program's own
// option tables, so that documentation and completion are checked against
// what the program accepts.
#pragma once

#include <string>
#include <vector>

namespace tavro::test {

struct OptionForm {
  char Letter = 0;
  std::string LongName;     // without dashes: "timeout"
  bool TakesValue = false;
  std::string Short() const { return std::string("-") + Letter; }  // "-t"
  std::string Long() const { return "--" + LongName + (TakesValue ? "=" : ""); }  // "--timeout="
};

// Every option of the program. The two tables list the options in the same
// order, which is how a letter is paired with its long name.
std::vector<OptionForm> ProgramOptions();

}  // namespace tavro::test
