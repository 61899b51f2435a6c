// The program's command line: the check that rejects a malformed one, and the
// lookups through which the controller reads its options.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// Option tables of TavroCtl. Short table: option letters separated by spaces,
// a letter followed by ":" requires a value, by "::" takes an optional one.
// Long table: names separated by blanks (space, tab, CR, LF), with the same
// ":" and "::" suffixes.
inline constexpr const char* kShortOptions = "h o: f: s t: p: l: a: q";
inline constexpr const char* kLongOptions = "help on: off: scan timeout: port: listen: auth: quiet";
// Options that have a long form only: every socket of a scan (--all), one
// socket's state (--state=MacAddress), where scans and discoveries go
// (--host=Address), the program's title (--version) and exit codes that tell
// the outcome (--exit-status). The program checks its command line against
// both long tables joined by a space.
inline constexpr const char* kLongOnlyOptions = "all state: host: version exit-status";

// The parameters of one run (the arguments after the program's own name),
// kept as given. Immutable after construction, so it may be read from any
// thread.
//
// Forms of an option:
//   - short: "-" and one letter ("-s"), its value in the next parameter
//     ("-o 7A-76-19-0B-94-28"); several letters may share one dash ("-sq");
//   - long: "--" and a name ("--scan"), its value joined with "="
//     ("--on=7A-76-19-0B-94-28").
// All comparisons are case-sensitive.
class CommandLineParameters {
 public:
  explicit CommandLineParameters(std::vector<std::string> parameters);

  // The parameters of the running program: argv[1] .. argv[argc - 1].
  static CommandLineParameters FromArgv(int argc, char** argv);

  // Checks every parameter against the two tables and returns an empty text
  // when the command line is valid, otherwise a short description of the
  // first error (meant for diagnostics, never for users). Rules:
  //   - an empty parameter or one not starting with "-" is an ordinary word;
  //   - "-" alone is an error;
  //   - "--name" / "--name=value": the name must be in the long table; a name
  //     without ":" must have no "=", a name with ":" must have one (the value
  //     may be empty), a name with "::" may have one; "--" alone is an error;
  //   - "-abc": every letter must be in the short table; a letter that
  //     requires a value must be the last one and needs a candidate value,
  //     the next parameter when it exists, is not empty and does not start
  //     with "-"; the candidate it takes is not checked as a parameter. A last
  //     letter with an optional value takes the candidate when there is one.
  std::string ValidateOptions(std::string_view short_table, std::string_view long_table) const;

  // True when some parameter is exactly "-" + `letter`, exactly "--" +
  // `long_name`, or starts with "--" + `long_name` + "=". A group such as
  // "-sq" never counts as either of its letters.
  bool OptionGiven(char letter, std::string_view long_name) const;

  // The value of the option; the last occurrence counts. The short form is
  // looked for first: its value is the next parameter unless that is missing
  // or starts with "-", in which case the value is empty. Only when the short
  // form is absent is the long form used: the text after its first "=", or
  // empty without "=". Empty when the option is not given at all.
  std::string OptionValue(char letter, std::string_view long_name) const;

  // OptionGiven and OptionValue for an option that has a long form only.
  bool LongOptionGiven(std::string_view long_name) const;
  std::string LongOptionValue(std::string_view long_name) const;

  // The number of parameters.
  int ParameterCount() const;

  // The parameter at `index`, counted from 1. `index` must lie in
  // [1, ParameterCount()]; otherwise throws std::out_of_range.
  const std::string& Parameter(int index) const;

 private:
  // Index into Parameters of the last short form of `letter`, or -1.
  int FindShortForm(char letter) const;
  // Index into Parameters of the last long form of `long_name`, or -1.
  int FindLongForm(std::string_view long_name) const;

  // Set by the constructor and never changed afterwards.
  std::vector<std::string> Parameters;
};

}  // namespace tavro
