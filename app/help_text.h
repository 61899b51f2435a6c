// The help text that the program writes for -h, --help or an empty command
// line.
#pragma once

#include <string>
#include <vector>

namespace tavro {

// The 31 lines of the help text, in order, without line ends. `file_name` is
// the program's file name with its extension (it appears in the usage and
// example lines); `program_title` is the banner of line 2. The defaults that
// the text quotes are those of app/option_defaults.h, whatever the options
// of the current run.
std::vector<std::string> HelpLines(const std::string& file_name, const std::string& program_title);

}  // namespace tavro
