// Option definitions that both tools' command lines are built from: the two input files, and the
// options that name a column of an input by its header (as `COLUMN_ROLES` describes them).
#pragma once

#include <optional>
#include <string>

#include "engine/base/paths.h"
#include "engine/cli/option_parser.h"
#include "engine/report/column_roles.h"
#include "engine/tables/table_input.h"

namespace ledgerloom {

// "--clients PATH" and "--transactions PATH", both required.
OptionDefinition clients_option();
OptionDefinition transactions_option();

// "--summary-json PATH": where a successful run writes its run record.
OptionDefinition summary_json_option();
// Its value expanded ("~") and in normal form, a trailing "/" kept (the run refuses it), or absent
// when the option was not given.
std::optional<std::string> summary_json_path(const ParsedOptions& parsed);

// "--decisions PATH": the decisions file a run applies before matching.
OptionDefinition decisions_option();
// Its path, resolved where it enters, or absent when the option was not given.
std::optional<GivenPath> decisions_path(const ParsedOptions& parsed);

// The option of a column role as `tool`'s command line takes it ("--{option} HEADER", with the
// role's arity and help for the tool).
OptionDefinition column_option(ColumnRole role, ColumnTool tool);

// Sets every column option `tool` takes from the parsed command line: the text given, else the
// tool's default header, else absent.
void read_column_options(const ParsedOptions& parsed, ColumnTool tool, ColumnOptions& options);

// How each input is laid out (`TableFormat`), as the input options give it.
struct InputFormats {
  TableFormat clients;
  TableFormat transactions;
};

// `definition` with the options that say how the inputs are laid out added at its end, for both
// files or one of them: "--header-row N", "--delimiter CHAR" and their "--client-..." and
// "--transaction-..." forms. A value that is no row number from 1, or not one character that can
// separate fields, is a usage error.
CommandLineDefinition with_input_format_options(CommandLineDefinition definition);

// The layout of each input: its own option, else the option for both files, else the usual one.
InputFormats read_input_formats(const ParsedOptions& parsed);

}  // namespace ledgerloom
