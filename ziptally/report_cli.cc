#include "ziptally/report_cli.h"

#include "engine/base/paths.h"
#include "engine/cli/tool_options.h"

namespace ledgerloom {

const CommandLineDefinition& report_command_line() {
  static const CommandLineDefinition definition{
      "ziptally",
      "Writes a workbook of gross and net income per client ZIP code from a client list and a "
      "card transaction report, apportions the net income and checks the inputs.",
      {
          clients_option(),
          transactions_option(),
          required_option("output", "PATH", "The report workbook to write, ending in .xlsx."),
          column_option("client-id-column",
                        "Client ID column of the client (and transaction) file."),
          column_option("client-name-column", "Client name column of the client file."),
          optional_value_option("zip-column", "HEADER",
                                "ZIP column of the client file; detected when left out."),
          column_option("transaction-client-id-column",
                        "Client ID column of the transaction file."),
          column_option("transaction-name-column", "Client name column of the transaction file."),
          column_option("gross-column", "Gross amount column of the transaction file."),
          column_option("net-column", "Net amount column of the transaction file."),
          column_option("description-column",
                        "Description or memo column, the last one matching tries."),
          column_option("transaction-type-column",
                        "Transaction type column, which marks payout rows."),
          flag_option("print-columns", "Print the columns found in both files."),
          flag_option("diagnostics", "Add the \"Match Diagnostics\" sheet."),
          choice_option("output-mode", {"full", "zip-only"},
                        "Which sheets the workbook gets (default: full)."),
          value_option("apportionment-file", "PATH",
                       "ZIP lookup workbook (default: config/ beside the program)."),
          flag_option("with-audit", "Add the audit sheets after the report's own sheets."),
      }};
  return definition;
}

std::variant<ReportArgs, CommandLineExit> parse_report_args(const std::vector<std::string>& args) {
  ParseResult result = parse_command_line(report_command_line(), args);
  if (auto* exit = std::get_if<CommandLineExit>(&result)) return *exit;
  const ParsedOptions& options = std::get<ParsedOptions>(result);

  ReportArgs report;
  report.clients = *options.value("clients");
  report.transactions = *options.value("transactions");
  report.output = *options.value("output");
  report.client_id_column = options.value("client-id-column");
  report.client_name_column = options.value("client-name-column");
  report.zip_column = options.value("zip-column");
  report.transaction_client_id_column = options.value("transaction-client-id-column");
  report.transaction_name_column = options.value("transaction-name-column");
  report.gross_column = options.value("gross-column");
  report.net_column = options.value("net-column");
  report.description_column = options.value("description-column");
  report.transaction_type_column = options.value("transaction-type-column");
  report.print_columns = options.flag("print-columns");
  report.diagnostics = options.flag("diagnostics");
  report.with_audit = options.flag("with-audit");
  report.output_mode = options.value("output-mode").value_or("full");
  report.apportionment_file =
      options.value("apportionment-file").value_or(default_apportionment_path());
  return report;
}

}  // namespace ledgerloom
