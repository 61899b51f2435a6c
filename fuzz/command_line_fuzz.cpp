// The command-line check and lookups. The input is cut at NUL bytes into
// parameters (so empty parameters occur too). With the program's own option
// tables, the check and every lookup are compared with a plain reading of the
// rules written here: once with the two tables of short and long forms, once
// with the long table the program checks against, which adds the options that
// have a long form only. With the first two parameters taken as tables for
// the rest, the check must merely come back.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"

namespace {

struct Option {
  char Letter;  // '\0' for an option with a long form only
  const char* Name;
  bool TakesValue;
};

// The tables kShortOptions and kLongOptions spelled out, then kLongOnlyOptions.
constexpr Option kOptions[] = {
    {'h', "help", false},         {'o', "on", true},       {'f', "off", true},       {'s', "scan", false},
    {'t', "timeout", true},       {'p', "port", true},     {'l', "listen", true},    {'a', "auth", true},
    {'q', "quiet", false},        {'\0', "all", false},    {'\0', "state", true},    {'\0', "host", true},
    {'\0', "version", false},     {'\0', "exit-status", false},
};

const Option* ByLetter(char letter) {
  for (const Option& option : kOptions) {
    if (option.Letter != '\0' && option.Letter == letter) return &option;
  }
  return nullptr;
}

const Option* ByName(std::string_view name, bool long_only_too) {
  for (const Option& option : kOptions) {
    if (name == option.Name && (long_only_too || option.Letter != '\0')) return &option;
  }
  return nullptr;
}

bool ExpectedValid(const std::vector<std::string>& p, bool long_only_too) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    const std::string& parameter = p[i];
    if (parameter.empty() || parameter[0] != '-') continue;
    if (parameter == "-") return false;
    if (parameter[1] == '-') {
      const std::size_t equals = parameter.find('=');
      const Option* option = ByName(
          std::string_view(parameter).substr(2, equals == std::string::npos ? std::string::npos : equals - 2),
          long_only_too);
      if (option == nullptr) return false;
      if (option->TakesValue != (equals != std::string::npos)) return false;
      continue;
    }
    const bool candidate = i + 1 < p.size() && !p[i + 1].empty() && p[i + 1][0] != '-';
    bool takes_candidate = false;
    for (std::size_t k = 1; k < parameter.size(); ++k) {
      const Option* option = ByLetter(parameter[k]);
      if (option == nullptr) return false;
      if (option->TakesValue) {
        if (k + 1 != parameter.size() || !candidate) return false;
        takes_candidate = true;
      }
    }
    if (takes_candidate) ++i;
  }
  return true;
}

// Index of the last parameter that is the short form of `letter`, or -1.
int LastShort(const std::vector<std::string>& p, char letter) {
  for (int i = static_cast<int>(p.size()) - 1; i >= 0; --i) {
    const std::string& parameter = p[static_cast<std::size_t>(i)];
    if (parameter.size() == 2 && parameter[0] == '-' && parameter[1] == letter) return i;
  }
  return -1;
}

// Index of the last parameter that is the long form of `name`, or -1.
int LastLong(const std::vector<std::string>& p, const std::string& name) {
  for (int i = static_cast<int>(p.size()) - 1; i >= 0; --i) {
    const std::string& parameter = p[static_cast<std::size_t>(i)];
    if (parameter == "--" + name || parameter.rfind("--" + name + "=", 0) == 0) return i;
  }
  return -1;
}

std::string ExpectedValue(const std::vector<std::string>& p, char letter, const std::string& name) {
  if (const int i = LastShort(p, letter); i >= 0) {
    const std::size_t next = static_cast<std::size_t>(i) + 1;
    return next < p.size() && (p[next].empty() || p[next][0] != '-') ? p[next] : "";
  }
  if (const int i = LastLong(p, name); i >= 0) {
    const std::string& parameter = p[static_cast<std::size_t>(i)];
    const std::size_t equals = parameter.find('=');
    return equals == std::string::npos ? "" : parameter.substr(equals + 1);
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::vector<std::string> parameters = tavro::fuzz::SplitAtNul(data, size);
  const tavro::CommandLineParameters command_line(parameters);

  FUZZ_CHECK(command_line.ParameterCount() == static_cast<int>(parameters.size()), "every parameter is counted");
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    FUZZ_CHECK(command_line.Parameter(static_cast<int>(i) + 1) == parameters[i], "parameters keep their order");
  }
  for (const int outside : {0, command_line.ParameterCount() + 1}) {
    bool refused = false;
    try {
      command_line.Parameter(outside);
    } catch (const std::out_of_range&) {
      refused = true;
    }
    FUZZ_CHECK(refused, "an index outside the parameters is refused");
  }

  const bool valid = command_line.ValidateOptions(tavro::kShortOptions, tavro::kLongOptions).empty();
  FUZZ_CHECK(valid == ExpectedValid(parameters, false), "the check accepts exactly the well-formed command lines");
  const std::string program_long_table = std::string(tavro::kLongOptions) + " " + tavro::kLongOnlyOptions;
  const bool valid_for_program = command_line.ValidateOptions(tavro::kShortOptions, program_long_table).empty();
  FUZZ_CHECK(valid_for_program == ExpectedValid(parameters, true),
             "with the long-only options the check accepts exactly the well-formed command lines");
  for (const Option& option : kOptions) {
    if (option.Letter == '\0') {
      FUZZ_CHECK(command_line.LongOptionGiven(option.Name) == (LastLong(parameters, option.Name) >= 0),
                 "a long-only option is given in its long form");
      FUZZ_CHECK(command_line.LongOptionValue(option.Name) == ExpectedValue(parameters, '\0', option.Name),
                 "a long-only option's value is that of its last long form");
      continue;
    }
    const bool given = LastShort(parameters, option.Letter) >= 0 || LastLong(parameters, option.Name) >= 0;
    FUZZ_CHECK(command_line.OptionGiven(option.Letter, option.Name) == given, "an option is given in either form");
    FUZZ_CHECK(command_line.OptionValue(option.Letter, option.Name) ==
                   ExpectedValue(parameters, option.Letter, option.Name),
               "the value is that of the last short form, else of the last long form");
  }

  // Any tables: the check must come back, with or without an error text.
  if (parameters.size() >= 2) {
    const tavro::CommandLineParameters rest(std::vector<std::string>(parameters.begin() + 2, parameters.end()));
    (void)rest.ValidateOptions(parameters[0], parameters[1]);
  }
  return 0;
}
