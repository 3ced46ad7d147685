#include "engine/cli/tool_options.h"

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
  return normal_path(expand_home(*text));
}

OptionDefinition decisions_option() {
  return value_option("decisions", "PATH",
                      "Apply the decisions of this .csv file before matching.");
}

std::optional<GivenPath> decisions_path(const ParsedOptions& parsed) {
  const std::optional<std::string> text = parsed.value("decisions");
  if (!text) return std::nullopt;
  return GivenPath(*text);
}

OptionDefinition keeping_prefixes(OptionDefinition option, std::size_t from, std::size_t to) {
  option.kept_prefix_from = from;
  option.kept_prefix = to;
  return option;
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
    if (!definition.field || rule.need == ColumnNeed::unused) continue;
    std::optional<std::string> text = parsed.value(definition.option);
    if (!text && !rule.default_header.empty()) text = std::string(rule.default_header);
    options.*definition.field = std::move(text);
  }
}

}  // namespace ledgerloom
