/*
 * Declares the options of the report tool as one table and turns an argument list into a filled
 * `ReportArgs`. The generic parser checks the arguments against the table first; its exit, for
 * help or a usage error, is handed back unchanged. Otherwise each option is looked up by name and
 * copied into its field. The names in the table and in the lookups are separate string literals,
 * so renaming an option means changing both.
 */
#include "engine/report_cli.h"

#include "engine/paths.h"

namespace ledgerloom {

const CommandLineDefinition& report_command_line() {
  using enum OptionKind;
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid for callers. The boolean in each entry marks a required option, and the braced
  // list before it holds the permitted values of a choice.
  static const CommandLineDefinition definition{
      "ziptally",
      "Writes a workbook of gross and net income per client ZIP code from a client list and a "
      "card transaction report, apportions the net income and checks the inputs.",
      {
          {"clients", kValue, "PATH", {}, true, "The client list (.xlsx, .csv or .tsv)."},
          {"transactions",
           kValue,
           "PATH",
           {},
           true,
           "The transaction report (.xlsx, .csv or .tsv)."},
          {"output", kValue, "PATH", {}, true, "The report workbook to write, ending in .xlsx."},
          {"client-id-column",
           kValue,
           "HEADER",
           {},
           false,
           "Client ID column of the client (and transaction) file."},
          {"client-name-column",
           kValue,
           "HEADER",
           {},
           false,
           "Client name column of the client file."},
          {"zip-column",
           kOptionalValue,
           "HEADER",
           {},
           false,
           "ZIP column of the client file; detected when left out."},
          {"transaction-client-id-column",
           kValue,
           "HEADER",
           {},
           false,
           "Client ID column of the transaction file."},
          {"transaction-name-column",
           kValue,
           "HEADER",
           {},
           false,
           "Client name column of the transaction file."},
          {"gross-column",
           kValue,
           "HEADER",
           {},
           false,
           "Gross amount column of the transaction file."},
          {"net-column", kValue, "HEADER", {}, false, "Net amount column of the transaction file."},
          {"description-column",
           kValue,
           "HEADER",
           {},
           false,
           "Description or memo column, the last one matching tries."},
          {"transaction-type-column",
           kValue,
           "HEADER",
           {},
           false,
           "Transaction type column, which marks payout rows."},
          {"print-columns", kFlag, "", {}, false, "Print the columns found in both files."},
          {"diagnostics", kFlag, "", {}, false, "Add the \"Match Diagnostics\" sheet."},
          {"output-mode",
           kChoice,
           "",
           {"full", "zip-only"},
           false,
           "Which sheets the workbook gets (default: full)."},
          {"apportionment-file",
           kValue,
           "PATH",
           {},
           false,
           "ZIP lookup workbook (default: config/ beside the program)."},
      }};
  return definition;
}

// Gives either complete arguments or an exit that carries a status and text; it neither prints nor
// ends the process itself.
std::variant<ReportArgs, CommandLineExit> parse_report_args(const std::vector<std::string>& args) {
  ParseResult result = parse_command_line(report_command_line(), args);
  if (auto* exit = std::get_if<CommandLineExit>(&result)) return *exit;
  const ParsedOptions& options = std::get<ParsedOptions>(result);

  ReportArgs report;
  // These three can be dereferenced directly because the table marks them as required, so a
  // command line without one of them has already come back as an exit.
  report.clients = *options.value("clients");
  report.transactions = *options.value("transactions");
  report.output = *options.value("output");
  // The column options stay optional so that an option left out differs from one given as empty
  // text.
  report.client_id_column = options.value("client-id-column");
  report.client_name_column = options.value("client-name-column");
  // Also without a value when `--zip-column` is typed bare, since its kind makes the value
  // optional; both cases leave the ZIP column to detection.
  report.zip_column = options.value("zip-column");
  report.transaction_client_id_column = options.value("transaction-client-id-column");
  report.transaction_name_column = options.value("transaction-name-column");
  report.gross_column = options.value("gross-column");
  report.net_column = options.value("net-column");
  report.description_column = options.value("description-column");
  report.transaction_type_column = options.value("transaction-type-column");
  report.print_columns = options.flag("print-columns");
  report.diagnostics = options.flag("diagnostics");
  // The fallback has to agree with the default named in the option's help text and be one of its
  // choices.
  report.output_mode = options.value("output-mode").value_or("full");
  // The default path is worked out even when the option is given, because the argument of
  // `value_or` is evaluated before the call.
  report.apportionment_file =
      options.value("apportionment-file").value_or(default_apportionment_path());
  return report;
}

}  // namespace ledgerloom
