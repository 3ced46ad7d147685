// Option definitions that both tools' command lines are built from: the two input files, and the
// options that name a column of an input by its header (as `COLUMN_ROLES` describes them).
#pragma once

#include <optional>
#include <string>

#include "engine/base/paths.h"
#include "engine/cli/option_parser.h"
#include "engine/report/column_roles.h"

namespace ledgerloom {

// "--clients PATH" and "--transactions PATH", both required.
OptionDefinition clients_option();
OptionDefinition transactions_option();

// "--summary-json PATH": where a successful run writes its run record.
OptionDefinition summary_json_option();
// Its value expanded ("~") and in normal form, or absent when the option was not given.
std::optional<std::string> summary_json_path(const ParsedOptions& parsed);

// "--decisions PATH": the decisions file a run applies before matching.
OptionDefinition decisions_option();
// Its path, resolved where it enters, or absent when the option was not given.
std::optional<GivenPath> decisions_path(const ParsedOptions& parsed);

// `option` with its leading parts of `from` to `to` characters kept as its own, for the short forms
// that named it alone before "--decisions" shared them ("--de" for "--description-column").
OptionDefinition keeping_prefixes(OptionDefinition option, std::size_t from, std::size_t to);

// The option of a column role as `tool`'s command line takes it ("--{option} HEADER", with the
// role's arity and help for the tool).
OptionDefinition column_option(ColumnRole role, ColumnTool tool);

// Sets every column option `tool` takes from the parsed command line: the text given, else the
// tool's default header, else absent.
void read_column_options(const ParsedOptions& parsed, ColumnTool tool, ColumnOptions& options);

}  // namespace ledgerloom
