/*
 * Checks a command line against option tables and looks up option values in it. ValidateOptions
 * turns the two table texts into OptionEntry lists, then walks the parameters once, passing "--"
 * forms to CheckLongOption and reading letter groups itself. The lookups consult no table: they
 * rescan the stored parameters on each call and cannot tell an option from a malformed one, so
 * validation has to come first for their answers to mean much. Both sides share the rule that a
 * value in the next parameter must not start with "-".
 */
#include "app/command_line.h"

#include <optional>
#include <stdexcept>
#include <utility>

namespace tavro {
namespace {

enum class ValueKind { kNone, kRequired, kOptional };

// One entry of an option table.
struct OptionEntry {
  std::string Name;  // one letter for the short table
  ValueKind Value;
};

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "" -> none, ":" -> required, "::" (or more colons) -> optional.
ValueKind ValueKindOfSuffix(std::size_t colons) {
  if (colons == 0) return ValueKind::kNone;
  return colons == 1 ? ValueKind::kRequired : ValueKind::kOptional;
}

// Also right when `from` lies at or past the end, as it does after the last letter of a table: the
// count is then 0.
std::size_t CountColons(std::string_view text, std::size_t from) {
  std::size_t count = 0;
  while (from + count < text.size() && text[from + count] == ':') ++count;
  return count;
}

// Reads the short table: each character that is neither blank nor ":" is an
// option letter, and the colons right after it give its value kind.
std::vector<OptionEntry> ParseShortTable(std::string_view table) {
  std::vector<OptionEntry> entries;
  std::size_t i = 0;
  while (i < table.size()) {
    const char c = table[i];
    if (IsWhitespace(c) || c == ':') {
      ++i;
      continue;
    }
    const std::size_t colons = CountColons(table, i + 1);
    entries.push_back({std::string(1, c), ValueKindOfSuffix(colons)});
    // Steps over the letter and its colons together. In "h o: f:" the "o" at index 2 has one
    // colon, so reading goes on at index 4.
    i += 1 + colons;
  }
  return entries;
}

// Reads the long table: blank-separated names, each with an optional ":" or
// "::" suffix.
std::vector<OptionEntry> ParseLongTable(std::string_view table) {
  std::vector<OptionEntry> entries;
  std::size_t i = 0;
  while (i < table.size()) {
    if (IsWhitespace(table[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < table.size() && !IsWhitespace(table[end])) ++end;
    std::string_view word = table.substr(i, end - i);
    // Counts colons from the end of the word, so a colon inside a name stays part of it. "state:"
    // gives one colon and the name "state".
    std::size_t colons = 0;
    while (colons < word.size() && word[word.size() - 1 - colons] == ':') ++colons;
    word.remove_suffix(colons);
    entries.push_back({std::string(word), ValueKindOfSuffix(colons)});
    i = end;
  }
  return entries;
}

// The first entry wins if a name is listed twice. An empty result means the name is unknown, which
// differs from kNone, a known option without a value.
std::optional<ValueKind> Lookup(const std::vector<OptionEntry>& table, std::string_view name) {
  for (const OptionEntry& entry : table) {
    if (entry.Name == name) return entry.Value;
  }
  return std::nullopt;
}

// Built by appending: GCC 12 warns (-Wrestrict, wrongly) about the inlined
// copy of "\"" + std::string.
std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

// Checks one "--name[=value]" parameter; empty when it is valid.
std::string CheckLongOption(std::string_view parameter, const std::vector<OptionEntry>& table) {
  // The caller has already seen the leading "--", so this cannot go past the end. The views point
  // into `parameter` and are used only within this call.
  const std::string_view body = parameter.substr(2);
  const std::size_t equals = body.find('=');
  const bool has_value = equals != std::string_view::npos;
  const std::string_view name = has_value ? body.substr(0, equals) : body;
  // An empty name, as in "--" or "--=x", counts as unknown without a lookup, so no table entry can
  // match it.
  const std::optional<ValueKind> kind = name.empty() ? std::nullopt : Lookup(table, name);
  if (!kind) return "unknown option " + Quoted(parameter);
  if (*kind == ValueKind::kNone && has_value) return "option takes no value: " + Quoted(parameter);
  if (*kind == ValueKind::kRequired && !has_value) {
    return "option needs \"=value\": " + Quoted(parameter);
  }
  return "";
}

// The next parameter as a value for a short option, if it can be one.
bool IsCandidateValue(const std::vector<std::string>& parameters, std::size_t index) {
  return index < parameters.size() && !parameters[index].empty() &&
         parameters[index].front() != '-';
}

}  // namespace

CommandLineParameters::CommandLineParameters(std::vector<std::string> parameters)
    : Parameters(std::move(parameters)) {}

CommandLineParameters CommandLineParameters::FromArgv(int argc, char** argv) {
  std::vector<std::string> parameters;
  // Starts at 1 to leave out the program's own name. The strings are copies, so later changes to
  // `argv` do not reach them.
  for (int i = 1; i < argc; ++i) parameters.emplace_back(argv[i]);
  return CommandLineParameters(std::move(parameters));
}

std::string CommandLineParameters::ValidateOptions(std::string_view short_table,
                                          std::string_view long_table) const {
  const std::vector<OptionEntry> short_entries = ParseShortTable(short_table);
  const std::vector<OptionEntry> long_entries = ParseLongTable(long_table);

  for (std::size_t i = 0; i < Parameters.size(); ++i) {
    const std::string& parameter = Parameters[i];
    if (parameter.empty() || parameter.front() != '-') continue;  // an ordinary word
    if (parameter == "-") return "lone \"-\"";
    if (parameter.starts_with("--")) {
      std::string error = CheckLongOption(parameter, long_entries);
      if (!error.empty()) return error;
      continue;
    }

    // One candidate serves the whole group, since only its last letter may take it.
    const bool has_candidate = IsCandidateValue(Parameters, i + 1);
    bool candidate_taken = false;
    for (std::size_t k = 1; k < parameter.size(); ++k) {
      const std::string_view letter = std::string_view(parameter).substr(k, 1);
      const std::optional<ValueKind> kind = Lookup(short_entries, letter);
      if (!kind) return "unknown option " + Quoted(letter) + " in " + Quoted(parameter);
      const bool is_last = k + 1 == parameter.size();
      if (*kind == ValueKind::kRequired) {
        // "-so X" passes with "s" plain and "o" requiring a value, while "-os X" fails because "o"
        // is not last.
        if (!is_last || !has_candidate) {
          return "option " + Quoted(letter) + " needs a value in the next parameter";
        }
        candidate_taken = true;
      } else if (*kind == ValueKind::kOptional && is_last && has_candidate) {
        candidate_taken = true;
      }
    }
    // Together with the loop's own step this moves on by two: after "-o" at 0 with its value at 1,
    // checking resumes at 2.
    if (candidate_taken) ++i;  // the value is not a parameter of its own
  }
  return "";
}

int CommandLineParameters::FindShortForm(char letter) const {
  // Searches backwards so that the last occurrence wins. The index is signed so that the loop can
  // end below 0, and with no parameters it does not run at all.
  for (int i = ParameterCount() - 1; i >= 0; --i) {
    const std::string& parameter = Parameters[static_cast<std::size_t>(i)];
    if (parameter.size() == 2 && parameter[0] == '-' && parameter[1] == letter) return i;
  }
  return -1;
}

int CommandLineParameters::FindLongForm(std::string_view long_name) const {
  const std::string bare = "--" + std::string(long_name);
  // The "=" belongs to the prefix so that a longer name does not match: a search for "on" accepts
  // "--on=X" but not "--one=X".
  const std::string with_value = bare + "=";
  for (int i = ParameterCount() - 1; i >= 0; --i) {
    const std::string& parameter = Parameters[static_cast<std::size_t>(i)];
    if (parameter == bare || parameter.starts_with(with_value)) return i;
  }
  return -1;
}

bool CommandLineParameters::OptionGiven(char letter, std::string_view long_name) const {
  return FindShortForm(letter) >= 0 || FindLongForm(long_name) >= 0;
}

std::string CommandLineParameters::OptionValue(char letter, std::string_view long_name) const {
  // The short form wins wherever it stands: "-p 5 --port=6" gives "5". A short form without a
  // value gives empty text and does not fall through to the long form.
  if (const int short_index = FindShortForm(letter); short_index >= 0) {
    const std::size_t next = static_cast<std::size_t>(short_index) + 1;
    if (next < Parameters.size() && !Parameters[next].starts_with('-')) return Parameters[next];
    return "";
  }
  return LongOptionValue(long_name);
}

bool CommandLineParameters::LongOptionGiven(std::string_view long_name) const {
  return FindLongForm(long_name) >= 0;
}

std::string CommandLineParameters::LongOptionValue(std::string_view long_name) const {
  const int index = FindLongForm(long_name);
  if (index < 0) return "";
  const std::string& parameter = Parameters[static_cast<std::size_t>(index)];
  // Cuts at the first "=", so the value may contain more of them: "--auth=a:b=c" gives "a:b=c".
  const std::size_t equals = parameter.find('=');
  return equals == std::string::npos ? "" : parameter.substr(equals + 1);
}

int CommandLineParameters::ParameterCount() const { return static_cast<int>(Parameters.size()); }

const std::string& CommandLineParameters::Parameter(int index) const {
  if (index < 1 || index > ParameterCount()) {
    throw std::out_of_range("parameter index " + std::to_string(index) + " out of range");
  }
  // Callers count from 1 while the vector counts from 0, so index 1 reads element 0.
  return Parameters[static_cast<std::size_t>(index) - 1];
}

}  // namespace tavro
