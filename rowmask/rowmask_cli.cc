/*
 * Turns the words of a command line into the settings of one de-identification run. A single
 * option table drives the parsing, whose result is either an exit to hand back or a set of parsed
 * options that is then copied field by field over the defaults. The table and the copying meet
 * only through option names written as text, so an option added or renamed in one must be changed
 * in the other as well.
 */
#include "rowmask/rowmask_cli.h"

#include "engine/cli/tool_options.h"

namespace ledgerloom {

const CommandLineDefinition& rowmask_command_line() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid. The wrapper adds the header-row and delimiter options to those listed here.
  static const CommandLineDefinition definition = with_input_format_options(
      {"rowmask",
       "Writes de-identified copies of a client list and a card transaction report: client names "
       "become aliases, personal columns and descriptions are emptied and negative payout rows "
       "are left out.",
       {
           clients_option(),
           transactions_option(),
           value_option("output-dir", "FOLDER",
                        "Folder for the two workbooks (default: anonymized_output)."),
           column_option(ColumnRole::client_name, ColumnTool::rowmask),
           column_option(ColumnRole::zip, ColumnTool::rowmask),
           column_option(ColumnRole::transaction_name, ColumnTool::rowmask),
           column_option(ColumnRole::client_id, ColumnTool::rowmask),
           column_option(ColumnRole::transaction_client_id, ColumnTool::rowmask),
           column_option(ColumnRole::description, ColumnTool::rowmask),
           column_option(ColumnRole::gross, ColumnTool::rowmask),
           column_option(ColumnRole::net, ColumnTool::rowmask),
           column_option(ColumnRole::transaction_type, ColumnTool::rowmask),
           choice_option("style", {"code", "fake-name"},
                         "Form of the client aliases (default: code)."),
           flag_option("keep-extra-client-columns",
                       "Keep all client columns, personal ones emptied."),
           flag_option("check-leaks", "Remove both workbooks if personal data remains in them."),
           summary_json_option(),
           decisions_option(),
           flag_option("remove-leftovers",
                       "Only remove what killed runs left in the output folder."),
       }});
  return definition;
}

std::variant<RowmaskArgs, CommandLineExit> parse_rowmask_args(
    const std::vector<std::string>& args) {
  ParseResult result = parse_command_line(rowmask_command_line(), args);
  // A help request or usage error ends here, before `std::get` below, which would throw if the
  // result held an exit.
  if (auto* exit = std::get_if<CommandLineExit>(&result)) return *exit;
  const ParsedOptions& options = std::get<ParsedOptions>(result);

  RowmaskArgs rowmask;
  // Assigns only when the option was given, so a field left out keeps its default: without
  // "--output-dir" the folder stays "anonymized_output". An option given with empty text does
  // overwrite the field. The field's type is generic because texts and paths are both filled this
  // way.
  auto take = [&](std::string_view name, auto& field) {
    if (auto value = options.value(name)) field = *value;
  };
  take("clients", rowmask.clients);
  take("transactions", rowmask.transactions);
  take("output-dir", rowmask.output_dir);
  read_column_options(options, ColumnTool::rowmask, rowmask);
  const InputFormats formats = read_input_formats(options);
  rowmask.clients_format = formats.clients;
  rowmask.transactions_format = formats.transactions;
  take("style", rowmask.style);
  rowmask.keep_extra_client_columns = options.flag("keep-extra-client-columns");
  rowmask.check_leaks = options.flag("check-leaks");
  rowmask.summary_json = summary_json_path(options);
  rowmask.decisions = decisions_path(options);
  rowmask.remove_leftovers = options.flag("remove-leftovers");
  return rowmask;
}

}  // namespace ledgerloom
