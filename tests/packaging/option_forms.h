// The options of TavroCtl as a user types them, taken from the program's own
// option tables, so that documentation and completion are checked against
// what the program accepts.
#pragma once

#include <string>
#include <vector>

namespace tavro::test {

struct OptionForm {
  char Letter = 0;          // 0 for an option that has a long form only
  std::string LongName;     // without dashes: "timeout"
  bool TakesValue = false;
  bool HasShort() const { return Letter != 0; }
  std::string Short() const { return HasShort() ? std::string("-") + Letter : ""; }  // "-t"; empty without a letter
  std::string Long() const { return "--" + LongName + (TakesValue ? "=" : ""); }  // "--timeout="
};

// Every option of the program: those of the short and the long table, which
// list them in the same order (that is how a letter is paired with its long
// name), then those of the table of long forms only.
std::vector<OptionForm> ProgramOptions();

}  // namespace tavro::test
