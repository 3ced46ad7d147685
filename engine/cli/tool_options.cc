/*
 * Builds option definitions from the column role table and copies parsed values back into
 * ColumnOptions through that same table. Definition and reading therefore agree on option names as
 * long as both are called with the same tool.
 */
#include "engine/cli/tool_options.h"

#include <utility>

namespace ledgerloom {

OptionDefinition clients_option() {
  return required_option("clients", "PATH", "The client list (.xlsx, .csv or .tsv).");
}

OptionDefinition transactions_option() {
  return required_option("transactions", "PATH", "The transaction report (.xlsx, .csv or .tsv).");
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
    // Skipped roles leave their member of `options` as the caller had it.
    if (!definition.field || rule.need == ColumnNeed::unused) continue;
    std::optional<std::string> text = parsed.value(definition.option);
    // The default applies only when no text was stored. An empty value given as "--name=" is
    // stored, so it is kept.
    if (!text && !rule.default_header.empty()) text = std::string(rule.default_header);
    options.*definition.field = std::move(text);
  }
}

}  // namespace ledgerloom
