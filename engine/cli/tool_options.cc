/*
 * Defines the command-line options for the input files, the summary, the decisions file, the
 * column headers and the table layout, and turns their parsed values into paths, headers and
 * formats. A definition and its reader are tied only by the option's name as text, so renaming an
 * option means changing both. The layout options carry checks that refuse bad values, and the
 * reading code converts those values without testing them again.
 */
#include "engine/cli/tool_options.h"

#include <charconv>
#include <utility>

#include "engine/base/paths.h"

namespace ledgerloom {

OptionDefinition clients_option() {
  return required_option("clients", "PATH", "The client list (.xlsx, .csv or .tsv).");
}

OptionDefinition transactions_option() {
  return required_option("transactions", "PATH", "The transaction report (.xlsx, .csv or .tsv).");
}

OptionDefinition summary_json_option() {
  return value_option("summary-json", "PATH",
                      "After a successful run, write what it did as JSON to PATH.");
}

std::optional<std::string> summary_json_path(const ParsedOptions& parsed) {
  const std::optional<std::string> text = parsed.value("summary-json");
  if (!text) return std::nullopt;
  std::string path = normal_path(expand_home(*text));
  // A trailing separator says a folder is meant: kept, so that the run refuses it.
  if (text->ends_with('/') && !path.ends_with('/')) path += '/';
  return path;
}

OptionDefinition decisions_option() {
  OptionDefinition option =
      value_option("decisions", "PATH", "Apply the decisions of this .csv file before matching.");
  // "--d" and "--de" still name what they named before.
  option.shortest_prefix = std::string_view("dec").size();
  // The size is 3, so "--dec" is the shortest accepted abbreviation.
  return option;
}

std::optional<GivenPath> decisions_path(const ParsedOptions& parsed) {
  const std::optional<std::string> text = parsed.value("decisions");
  if (!text) return std::nullopt;
  return GivenPath(*text);
}

OptionDefinition column_option(ColumnRole role, ColumnTool tool) {
  const ColumnRoleDefinition& definition = column_role(role);
  const ToolColumnRule& rule = definition.rule(tool);
  std::string name(definition.option);
  std::string help(rule.help);
  return rule.arity == ValueArity::zero_or_one
             ? optional_value_option(std::move(name), "HEADER", std::move(help))
             : value_option(std::move(name), "HEADER", std::move(help));
}

void read_column_options(const ParsedOptions& parsed, ColumnTool tool, ColumnOptions& options) {
  for (const ColumnRoleDefinition& definition : COLUMN_ROLES) {
    const ToolColumnRule& rule = definition.rule(tool);
    // A role with no field has nowhere to store its text, and an unused one does not belong to
    // this tool; in both cases `options` keeps what it held.
    if (!definition.field || rule.need == ColumnNeed::unused) continue;
    std::optional<std::string> text = parsed.value(definition.option);
    // The default steps in only when the option has no value at all. A text that was given wins,
    // even an empty one.
    if (!text && !rule.default_header.empty()) text = std::string(rule.default_header);
    // Assigned even when absent, so a value left in `options` from earlier is cleared.
    options.*definition.field = std::move(text);
  }
}

namespace {

// A worksheet has 1048576 rows.
constexpr std::size_t MAX_HEADER_ROW = 1048576;

// Returns an empty text for a good value, else the message to show.
std::string row_number_problem(std::string_view value) {
  std::size_t row = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), row);
  // `from_chars` takes no leading space or sign and stops at the first character that is no digit,
  // so "12x" fails on `end`, a number too large on `error`, and "0" on the range.
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || row < 1 ||
      row > MAX_HEADER_ROW) {
    return "give the row number of the headers, from 1 to " + std::to_string(MAX_HEADER_ROW);
  }
  return "";
}

std::string delimiter_problem(std::string_view value) {
  // The size counts bytes, so a character of several UTF-8 bytes is refused. The cast matters
  // where `char` is signed: a byte from 0x80 up would be negative there and pass the comparison. A
  // tab is accepted.
  if (value.size() != 1 || static_cast<unsigned char>(value[0]) >= 0x80 || value[0] == '"' ||
      value[0] == '\n' || value[0] == '\r' || value[0] == '\0') {
    return "give one character that separates the fields, such as ';' (not a quote or a line "
           "break)";
  }
  return "";
}

OptionDefinition header_row_option(std::string name, std::string help) {
  OptionDefinition option = value_option(std::move(name), "N", std::move(help));
  option.check = row_number_problem;
  return option;
}

OptionDefinition delimiter_option(std::string name, std::string help) {
  OptionDefinition option = value_option(std::move(name), "CHAR", std::move(help));
  option.check = delimiter_problem;
  return option;
}

// Changes only the fields whose option was given, which lets calls be layered on one format.
// `stoul` and `front` rely on the options' checks having refused text that is no number or is
// empty.
void read_format(const ParsedOptions& parsed, std::string_view header_row,
                 std::string_view delimiter, TableFormat& format) {
  if (auto row = parsed.value(header_row)) format.header_row = std::stoul(*row);
  if (auto separator = parsed.value(delimiter)) format.delimiter = separator->front();
}

}  // namespace

CommandLineDefinition with_input_format_options(CommandLineDefinition definition) {
  std::vector<OptionDefinition> options = {
      header_row_option("header-row", "Row of the headers in both files (default: 1)."),
      header_row_option("client-header-row", "The same for the client list."),
      header_row_option("transaction-header-row", "The same for the transaction report."),
      delimiter_option("delimiter", "Field separator of .csv inputs (default: ,)."),
      delimiter_option("client-delimiter", "The same for the client list."),
      delimiter_option("transaction-delimiter", "The same for the transaction report."),
  };
  // "--h" and "--he" still ask for help, "--de" still names the description column.
  options[0].shortest_prefix = std::string_view("hea").size();
  // The indexes 0 and 3 follow the order of the list above: "header-row" and "delimiter".
  // Reordering it means changing them too.
  options[3].shortest_prefix = std::string_view("del").size();
  for (OptionDefinition& option : options) definition.options.push_back(std::move(option));
  return definition;
}

InputFormats read_input_formats(const ParsedOptions& parsed) {
  InputFormats formats;
  // The shared options go first so that a file's own option overwrites them: with "--header-row 3
  // --client-header-row 5" the clients get row 5 and the transactions row 3.
  read_format(parsed, "header-row", "delimiter", formats.clients);
  read_format(parsed, "header-row", "delimiter", formats.transactions);
  read_format(parsed, "client-header-row", "client-delimiter", formats.clients);
  read_format(parsed, "transaction-header-row", "transaction-delimiter", formats.transactions);
  return formats;
}

}  // namespace ledgerloom
