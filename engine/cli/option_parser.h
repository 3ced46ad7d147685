// The long-option command-line parser both tools use.
//
// Accepted forms: "--name value" and "--name=value"; any unambiguous leading part of a name in
// place of the name (an exact name wins over longer names it is a prefix of, and an option added
// beside older ones is not named by parts shorter than its `shortest_prefix`); "-h" and
// "--help"; "--version".
// A value joined with "=" is always a value. An option that needs a value takes the next argument
// as it, whatever it begins with ("--clients -c.csv"); an option whose value is optional takes the
// next argument only when it does not begin with "-" (other than "-" alone), so its value needs
// "=" to begin with "-". An option given more than once keeps its last occurrence. There are no
// positional arguments.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ledgerloom {

enum class OptionKind {
  value,           // needs a value: the next argument, whatever it begins with
  optional_value,  // takes the next argument as its value unless it is missing or an option
  flag,            // a switch: takes no value
  choice,          // needs a value from `choices`
};

struct OptionDefinition {
  std::string name;  // without the leading "--"
  OptionKind kind = OptionKind::value;
  std::string value_name;            // how help shows the value: "PATH", "HEADER"
  std::vector<std::string> choices;  // the allowed values of a choice option
  bool required = false;
  std::string help;  // one sentence
  // For a value option: what is wrong with a value, or empty text when it is fine; null takes
  // every value.
  std::string (*check)(std::string_view value) = nullptr;
  // The shortest leading part of the name that selects this option. An option added beside older
  // ones sets it so that every shorter form keeps selecting what it selected before.
  std::size_t shortest_prefix = 1;
  // A flag that, when given, makes a required option optional.
  std::string not_required_with = {};
};

// Shorthands for each kind of definition, so that a command line's table reads one option a line.
OptionDefinition value_option(std::string name, std::string value_name, std::string help);
OptionDefinition required_option(std::string name, std::string value_name, std::string help);
OptionDefinition optional_value_option(std::string name, std::string value_name, std::string help);
OptionDefinition flag_option(std::string name, std::string help);
OptionDefinition choice_option(std::string name, std::vector<std::string> choices,
                               std::string help);

struct CommandLineDefinition {
  std::string program;  // the name usage and error lines show
  std::string summary;  // what the program does, one sentence, for the help text
  std::vector<OptionDefinition> options;
};

// The options of a command line that parsed. Options not given are absent; so is an optional-value
// option whose last occurrence came without a value.
struct ParsedOptions {
  std::map<std::string, std::string, std::less<>> values;
  std::set<std::string, std::less<>> flags;

  std::optional<std::string> value(std::string_view name) const;
  bool flag(std::string_view name) const;
};

// A command line that ends the program before it runs: the help or the version (status 0, `text`
// for standard output) or a usage error (status 2, `text` for standard error: the usage line and
// then
// "{program}: error: {what is wrong}"). `text` ends with a newline.
struct CommandLineExit {
  int status = 2;
  std::string text;
};

using ParseResult = std::variant<ParsedOptions, CommandLineExit>;

// Parses `args` (the arguments after the program name) against `definition`. Every usage error
// names what is wrong; missing required options are named all together, in the order of
// `definition`.
ParseResult parse_command_line(const CommandLineDefinition& definition,
                               const std::vector<std::string>& args);

// The help text: usage line, summary and one entry per option.
std::string help_text(const CommandLineDefinition& definition);

// "{program} {version}" and a line break: what "--version" prints.
std::string version_text(const CommandLineDefinition& definition);

}  // namespace ledgerloom
