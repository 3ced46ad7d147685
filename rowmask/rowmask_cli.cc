#include "rowmask/rowmask_cli.h"

#include "engine/cli/tool_options.h"

namespace ledgerloom {

const CommandLineDefinition& rowmask_command_line() {
  static const CommandLineDefinition definition{
      "rowmask",
      "Writes de-identified copies of a client list and a card transaction report: client names "
      "become aliases, personal columns and descriptions are emptied and negative payout rows "
      "are left out.",
      {
          clients_option(),
          transactions_option(),
          value_option("output-dir", "FOLDER",
                       "Folder for the two workbooks (default: anonymized_output)."),
          column_option("client-name-column",
                        "Client name column of the client file (default: Client)."),
          column_option("zip-column", "ZIP column of the client file (default: Zip)."),
          column_option("transaction-name-column",
                        "Name column of the transaction file (default: Client Name)."),
          column_option("client-id-column",
                        "Client ID column of the client (and transaction) file."),
          column_option("transaction-client-id-column",
                        "Client ID column of the transaction file."),
          column_option("description-column",
                        "Description or memo column of the transaction file."),
          column_option("gross-column", "Gross amount column (default: Amount)."),
          column_option("net-column", "Net amount column (default: Net)."),
          column_option("transaction-type-column",
                        "Type column marking payouts (default: Transaction Type)."),
          choice_option("style", {"code", "fake-name"},
                        "Form of the client aliases (default: code)."),
          flag_option("keep-extra-client-columns",
                      "Keep all client columns, personal ones emptied."),
          flag_option("check-leaks", "Remove both workbooks if personal data remains in them."),
      }};
  return definition;
}

std::variant<RowmaskArgs, CommandLineExit> parse_rowmask_args(
    const std::vector<std::string>& args) {
  ParseResult result = parse_command_line(rowmask_command_line(), args);
  if (auto* exit = std::get_if<CommandLineExit>(&result)) return *exit;
  const ParsedOptions& options = std::get<ParsedOptions>(result);

  RowmaskArgs rowmask;
  auto take = [&](std::string_view name, std::string& field) {
    if (auto value = options.value(name)) field = *value;
  };
  take("clients", rowmask.clients);
  take("transactions", rowmask.transactions);
  take("output-dir", rowmask.output_dir);
  take("client-name-column", rowmask.client_name_column);
  take("zip-column", rowmask.zip_column);
  take("transaction-name-column", rowmask.transaction_name_column);
  rowmask.client_id_column = options.value("client-id-column");
  rowmask.transaction_client_id_column = options.value("transaction-client-id-column");
  rowmask.description_column = options.value("description-column");
  take("gross-column", rowmask.gross_column);
  take("net-column", rowmask.net_column);
  take("transaction-type-column", rowmask.transaction_type_column);
  take("style", rowmask.style);
  rowmask.keep_extra_client_columns = options.flag("keep-extra-client-columns");
  rowmask.check_leaks = options.flag("check-leaks");
  return rowmask;
}

}  // namespace ledgerloom
