/*
 * Turns an argument list into option values, or into the text and status with which the program
 * should end. `parse_command_line` walks the arguments once from left to right, lets `resolve`
 * match each name to a definition, and takes a value as the option's kind demands. The first help,
 * version or error it meets decides the result, so "--help" ahead of a bad option still gives the
 * help, and required options are checked only after the whole walk. Nothing here prints or exits:
 * the caller gets a `CommandLineExit` to act on.
 */
#include "engine/cli/option_parser.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace ledgerloom {
namespace {

constexpr std::string_view HELP_NAME = "help";
constexpr std::string_view VERSION_NAME = "version";
constexpr std::size_t LINE_WIDTH = 100;

// An argument that can only be an option: "-" alone is a value, as it conventionally names a
// stream, and so is the empty argument.
bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// Names every required option, including one that a `not_required_with` flag can lift. The line is
// not wrapped, however long it grows.
std::string usage_line(const CommandLineDefinition& definition) {
  std::string line = "usage: " + definition.program;
  for (const OptionDefinition& option : definition.options) {
    if (option.required) line += " --" + option.name + " " + option.value_name;
  }
  return line + " [options]\n";
}

CommandLineExit usage_error(const CommandLineDefinition& definition, const std::string& what) {
  return CommandLineExit{2,
                         usage_line(definition) + definition.program + ": error: " + what + "\n"};
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

// Completes the phrase "choose ...": two choices give "'a' or 'b'", three give "one of 'a', 'b',
// 'c'".
std::string choice_list(const std::vector<std::string>& choices) {
  std::vector<std::string> quoted_choices;
  for (const std::string& choice : choices) quoted_choices.push_back(quoted(choice));
  if (quoted_choices.size() == 2) return quoted_choices[0] + " or " + quoted_choices[1];
  return "one of " + joined(quoted_choices, ", ");
}

// What the help shows left of an option's sentence: "--output PATH", "--zip-column [HEADER]".
std::string option_synopsis(const OptionDefinition& option) {
  std::string text = "--" + option.name;
  switch (option.kind) {
    case OptionKind::value:
      return text + " " + option.value_name;
    case OptionKind::optional_value:
      return text + " [" + option.value_name + "]";
    case OptionKind::choice:
      return text + " {" + joined(option.choices, ",") + "}";
    case OptionKind::flag:
      break;
  }
  return text;
}

// Appends `words` wrapped to the line width, every line after the first indented by `indent`.
void append_wrapped(std::string& text, std::string_view words, std::size_t column,
                    std::size_t indent) {
  // `column` is where the text already stands on its line, so the caller must pass the width of
  // what it has written there.
  std::size_t start = 0;
  bool first_on_line = true;
  while (start < words.size()) {
    std::size_t end = words.find(' ', start);
    if (end == std::string_view::npos) end = words.size();
    std::string_view word = words.substr(start, end - start);
    // The 1 is the space before the word: at column 94 a word of five letters ends at 100 and
    // stays, one of six wraps. The first word on a line is never wrapped, so one longer than the
    // line stands whole and cannot loop.
    if (!first_on_line && column + 1 + word.size() > LINE_WIDTH) {
      text += "\n" + std::string(indent, ' ');
      column = indent;
      first_on_line = true;
    }
    if (!first_on_line) {
      text += ' ';
      ++column;
    }
    text += word;
    column += word.size();
    first_on_line = false;
    start = end + 1;
  }
  text += '\n';
}

// The option that `name` names: itself when it is a whole name, else the one option it is a
// leading part of. `help` and `version` are among the names, so "--he" asks for help too.
struct Resolved {
  // Points into the definition's `options`, so a result must not outlive the definition or a
  // change to that vector.
  const OptionDefinition* option = nullptr;  // null for help and version
  std::string_view built_in;                 // HELP_NAME or VERSION_NAME when `option` is null
  std::string error;                         // set when `name` names no option or several
};

Resolved resolve(const CommandLineDefinition& definition, std::string_view name) {
  // Tested ahead of the definition's options, so the full names always mean the built-in ones.
  if (name == HELP_NAME || name == VERSION_NAME) return {nullptr, name, {}};
  std::vector<std::string> candidates;
  Resolved found;
  for (const OptionDefinition& option : definition.options) {
    // Returns at once even when longer names were already collected: with "zip-column" listed
    // before "zip", "--zip" still means "zip".
    if (option.name == name) return {&option, {}, {}};
    // With a `shortest_prefix` of 4, "--cli" does not select "client-map" but "--clie" does. The
    // full name is matched above, whatever this number is.
    if (name.size() >= option.shortest_prefix && option.name.starts_with(name)) {
      candidates.push_back("--" + option.name);
      found = {&option, {}, {}};
    }
  }
  for (std::string_view built_in : {HELP_NAME, VERSION_NAME}) {
    // Every name starts with the empty text, so without the first test "--" followed directly by
    // "=" would match both built-in names.
    if (!name.empty() && built_in.starts_with(name)) {
      candidates.push_back("--" + std::string(built_in));
      found = {nullptr, built_in, {}};
    }
  }
  if (candidates.empty()) {
    return {nullptr, {}, "unknown option " + quoted("--" + std::string(name))};
  }
  // `found` holds just the last match, so it may be returned only when there was exactly one.
  if (candidates.size() > 1) {
    return {nullptr,
            {},
            "ambiguous option " + quoted("--" + std::string(name)) + " could match " +
                joined(candidates, ", ")};
  }
  return found;
}

}  // namespace

// The shorthands leave `check`, `shortest_prefix` and `not_required_with` at their defaults; a
// definition that needs them sets them on the returned object.
OptionDefinition value_option(std::string name, std::string value_name, std::string help) {
  return {std::move(name), OptionKind::value, std::move(value_name), {}, false, std::move(help)};
}

OptionDefinition required_option(std::string name, std::string value_name, std::string help) {
  return {std::move(name), OptionKind::value, std::move(value_name), {}, true, std::move(help)};
}

OptionDefinition optional_value_option(std::string name, std::string value_name, std::string help) {
  return {std::move(name), OptionKind::optional_value, std::move(value_name), {}, false,
          std::move(help)};
}

OptionDefinition flag_option(std::string name, std::string help) {
  return {std::move(name), OptionKind::flag, "", {}, false, std::move(help)};
}

OptionDefinition choice_option(std::string name, std::vector<std::string> choices,
                               std::string help) {
  return {std::move(name), OptionKind::choice, "", std::move(choices), false, std::move(help)};
}

std::optional<std::string> ParsedOptions::value(std::string_view name) const {
  // The map's `std::less<>` lets it be searched with a `string_view` without building a string.
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

bool ParsedOptions::flag(std::string_view name) const { return flags.contains(name); }

std::string help_text(const CommandLineDefinition& definition) {
  // All entries are collected before any is written, since the sentences line up behind the
  // longest synopsis.
  std::vector<std::pair<std::string, std::string>> entries;
  entries.emplace_back("-h, --help", "Show this help and exit.");
  entries.emplace_back("--version", "Show the program's version and exit.");
  for (const OptionDefinition& option : definition.options) {
    std::string sentence = option.help;
    if (option.required && option.not_required_with.empty()) sentence += " Required.";
    if (option.required && !option.not_required_with.empty()) {
      sentence += " Required unless --" + option.not_required_with + ".";
    }
    entries.emplace_back(option_synopsis(option), sentence);
  }
  std::size_t width = 0;
  for (const auto& entry : entries) width = std::max(width, entry.first.size());
  // Two spaces before the synopsis and at least two after it: a longest synopsis of 20 characters
  // puts every sentence at column 24. This also keeps the padding count below from going under
  // zero.
  const std::size_t indent = 2 + width + 2;

  std::string text = usage_line(definition) + "\n";
  append_wrapped(text, definition.summary, 0, 0);
  text += "\noptions:\n";
  for (const auto& [synopsis, sentence] : entries) {
    text += "  " + synopsis + std::string(indent - 2 - synopsis.size(), ' ');
    append_wrapped(text, sentence, indent, indent);
  }
  return text;
}

std::string version_text(const CommandLineDefinition& definition) {
  return definition.program + " " + LEDGERLOOM_VERSION + "\n";
}

ParseResult parse_command_line(const CommandLineDefinition& definition,
                               const std::vector<std::string>& args) {
  ParsedOptions parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Seen only where an option is expected: in "--output --" the "--" is taken as the value of
    // "--output" and never gets here.
    if (arg == "--") {
      // Everything after "--" would be positional, and there are no positional arguments.
      if (i + 1 < args.size())
        return usage_error(definition, "unexpected argument " + quoted(args[i + 1]));
      break;
    }
    if (arg == "-h") return CommandLineExit{0, help_text(definition)};
    if (!arg.starts_with("--")) {
      // Separates "-x", an unknown option, from "-", the empty argument and plain words, which are
      // unexpected arguments.
      if (looks_like_option(arg)) return usage_error(definition, "unknown option " + quoted(arg));
      return usage_error(definition, "unexpected argument " + quoted(arg) +
                                         "; every argument is an option starting with --");
    }

    std::string_view body = std::string_view(arg).substr(2);
    std::optional<std::string> joined_value;
    // Splits at the first "=", so "--name=a=b" gives the value "a=b". "--name=" gives an empty
    // value, which still counts as one given.
    if (std::size_t equals = body.find('='); equals != std::string_view::npos) {
      joined_value = std::string(body.substr(equals + 1));
      body = body.substr(0, equals);
    }
    Resolved resolved = resolve(definition, body);
    // Must come before the null test below, as a failed match has a null `option` too.
    if (!resolved.error.empty()) return usage_error(definition, resolved.error);
    if (resolved.option == nullptr) {
      if (joined_value) {
        return usage_error(definition,
                           "option --" + std::string(resolved.built_in) + " takes no value");
      }
      if (resolved.built_in == VERSION_NAME) return CommandLineExit{0, version_text(definition)};
      return CommandLineExit{0, help_text(definition)};
    }

    const OptionDefinition& option = *resolved.option;
    const bool has_next = i + 1 < args.size();
    switch (option.kind) {
      case OptionKind::flag:
        if (joined_value)
          return usage_error(definition, "option --" + option.name + " takes no value");
        parsed.flags.insert(option.name);
        break;
      case OptionKind::optional_value:
        // Only here can the next argument be either this option's value or the next option.
        if (!joined_value && has_next && !looks_like_option(args[i + 1])) joined_value = args[++i];
        if (joined_value) {
          parsed.values.insert_or_assign(option.name, *joined_value);
        } else {
          // Drops the value of an earlier occurrence, so that "--zip-column=A --zip-column" ends
          // without one.
          parsed.values.erase(option.name);
        }
        break;
      case OptionKind::value:
      case OptionKind::choice:
        // A value is needed, so the next argument is it, whatever it begins with: "-r.xlsx" is a
        // file name and "-1.2" a header.
        if (!joined_value && has_next) joined_value = args[++i];
        // Reached without a value only when the option is the last argument.
        if (!joined_value)
          return usage_error(definition, "option --" + option.name + " needs a value");
        if (option.kind == OptionKind::choice &&
            std::find(option.choices.begin(), option.choices.end(), *joined_value) ==
                option.choices.end()) {
          return usage_error(definition, "invalid value " + quoted(*joined_value) + " for --" +
                                             option.name + ": choose " +
                                             choice_list(option.choices));
        }
        // Runs for each occurrence, so a bad value is an error even if a later one would have
        // replaced it.
        if (option.check) {
          if (const std::string wrong = option.check(*joined_value); !wrong.empty()) {
            return usage_error(definition, "invalid value " + quoted(*joined_value) + " for --" +
                                               option.name + ": " + wrong);
          }
        }
        parsed.values.insert_or_assign(option.name, *joined_value);
        break;
    }
  }

  std::vector<std::string> missing;
  for (const OptionDefinition& option : definition.options) {
    // An option is missing when it was not given and no flag excuses it. The excuse is looked up
    // among the flags alone, so `not_required_with` must name an option of kind `flag`. An empty
    // value, as from "--output=", satisfies the requirement.
    if (option.required && !parsed.values.contains(option.name) &&
        !parsed.flags.contains(option.name) &&
        !(!option.not_required_with.empty() && parsed.flags.contains(option.not_required_with))) {
      missing.push_back("--" + option.name);
    }
  }
  if (missing.size() == 1) return usage_error(definition, "missing required option: " + missing[0]);
  if (!missing.empty())
    return usage_error(definition, "missing required options: " + joined(missing, ", "));
  return parsed;
}

}  // namespace ledgerloom
