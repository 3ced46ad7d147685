/*
 * Turns the words of a command line into the settings of one report run, or into a text and exit
 * status for the caller to act on. One option table serves both the parsing and the help. The
 * parser checks the words against that table, and the parsed options are then copied field by
 * field into the settings. The copy looks options up by name, so a name changed in the table has
 * to change there too.
 */
#include "ziptally/report_cli.h"

#include "engine/base/paths.h"
#include "engine/cli/tool_options.h"

namespace ledgerloom {
namespace {

// `option`, named by its leading parts from `part` on only: an option added beside older ones
// leaves their shorter forms to them.
OptionDefinition from_prefix(OptionDefinition option, std::string_view part) {
  // The length of `part` is the limit: "with-f" gives 6, so "--with-" with its 5 characters cannot
  // name --with-filing, while "--with-f" can.
  option.shortest_prefix = part.size();
  return option;
}

OptionDefinition output_option() {
  OptionDefinition option = required_option("output", "PATH", "Report workbook (.xlsx).");
  // An inspection writes no workbook, so a command line with --inspect-columns may leave the
  // output out.
  option.not_required_with = "inspect-columns";
  return option;
}

}  // namespace

const CommandLineDefinition& report_command_line() {
  // The static is built on the first call and lives until the program ends, so callers may keep
  // the reference. The wrapper adds the header-row and delimiter options to those listed here.
  static const CommandLineDefinition definition = with_input_format_options(
      {"ziptally",
       "Writes a workbook of gross and net income per client ZIP code from a client list and a "
       "card transaction report, apportions the net income and checks the inputs.",
       {
           clients_option(),
           transactions_option(),
           output_option(),
           column_option(ColumnRole::client_id, ColumnTool::ziptally),
           column_option(ColumnRole::client_name, ColumnTool::ziptally),
           column_option(ColumnRole::zip, ColumnTool::ziptally),
           column_option(ColumnRole::transaction_client_id, ColumnTool::ziptally),
           column_option(ColumnRole::transaction_name, ColumnTool::ziptally),
           column_option(ColumnRole::gross, ColumnTool::ziptally),
           column_option(ColumnRole::net, ColumnTool::ziptally),
           column_option(ColumnRole::description, ColumnTool::ziptally),
           column_option(ColumnRole::transaction_type, ColumnTool::ziptally),
           flag_option("print-columns", "Print the columns found in both files."),
           flag_option("diagnostics", "Add the \"Match Diagnostics\" sheet."),
           choice_option("output-mode", {"full", "zip-only"},
                         "Which sheets the workbook gets (default: full)."),
           value_option("apportionment-file", "PATH",
                        "ZIP lookup workbook (default: config/ beside the program)."),
           flag_option("with-audit", "Add the audit sheets after the report's own sheets."),
           // "--with" and "--with-" still name the audit flag.
           from_prefix(flag_option("with-filing",
                                   "Add the \"Filing Figures\" sheet, the returns' sales factors."),
                       "with-f"),
           summary_json_option(),
           decisions_option(),
           flag_option("remove-leftovers", "Only remove what killed runs left beside the output."),
           flag_option("inspect-columns", "Print the columns found, as JSON; write nothing."),
           flag_option("list-clients", "Print the client list, as JSON; write nothing."),
       }});
  return definition;
}

std::variant<ReportArgs, CommandLineExit> parse_report_args(const std::vector<std::string>& args) {
  ParseResult result = parse_command_line(report_command_line(), args);
  // Help and usage errors leave here; below this line `result` is known to hold parsed options.
  if (auto* exit = std::get_if<CommandLineExit>(&result)) return *exit;
  const ParsedOptions& options = std::get<ParsedOptions>(result);

  ReportArgs report;
  // The parser has already refused a command line without these two, which is why their values are
  // taken unchecked.
  report.clients = *options.value("clients");
  report.transactions = *options.value("transactions");
  // Under --inspect-columns there may be no output, and the field then keeps its initial value.
  if (auto output = options.value("output")) report.output = *output;
  read_column_options(options, ColumnTool::ziptally, report);
  const InputFormats formats = read_input_formats(options);
  report.clients_format = formats.clients;
  report.transactions_format = formats.transactions;
  report.inspect_columns = options.flag("inspect-columns");
  report.list_clients = options.flag("list-clients");
  report.print_columns = options.flag("print-columns");
  report.diagnostics = options.flag("diagnostics");
  report.with_audit = options.flag("with-audit");
  report.with_filing = options.flag("with-filing");
  report.remove_leftovers = options.flag("remove-leftovers");
  // The fallback must be one of the choices in the table and agree with the default named in its
  // help text.
  report.output_mode = options.value("output-mode").value_or("full");
  report.apportionment_file =
      options.value("apportionment-file").value_or(default_apportionment_path());
  report.summary_json = summary_json_path(options);
  report.decisions = decisions_path(options);
  return report;
}

}  // namespace ledgerloom
