/*
 * Declares the options of the masking tool and turns an argument list into a filled `RowmaskArgs`.
 * The shared parser validates against the table, and its exit for help or a usage error is passed
 * on as it is. After that, fields with a built-in default are overwritten only when their option
 * was given, while the three without one stay optional. Option names appear both in the table and
 * in the lookups and must match.
 */
#include "engine/rowmask_cli.h"

namespace ledgerloom {

const CommandLineDefinition& rowmask_command_line() {
  using enum OptionKind;
  // Constructed on the first call and shared by later ones, so the reference outlives any caller.
  // Only the two input files are required. The defaults quoted in the help texts are plain
  // wording: the values themselves come from `RowmaskArgs`, so a change to one needs the same
  // change in the other.
  static const CommandLineDefinition definition{
      "rowmask",
      "Writes de-identified copies of a client list and a card transaction report: client names "
      "become aliases, personal columns and descriptions are emptied and negative payout rows "
      "are left out.",
      {
          {"clients", kValue, "PATH", {}, true, "The client list (.xlsx, .csv or .tsv)."},
          {"transactions",
           kValue,
           "PATH",
           {},
           true,
           "The transaction report (.xlsx, .csv or .tsv)."},
          {"output-dir",
           kValue,
           "FOLDER",
           {},
           false,
           "Folder for the two workbooks (default: anonymized_output)."},
          {"client-name-column",
           kValue,
           "HEADER",
           {},
           false,
           "Client name column of the client file (default: Client)."},
          {"zip-column",
           kValue,
           "HEADER",
           {},
           false,
           "ZIP column of the client file (default: Zip)."},
          {"transaction-name-column",
           kValue,
           "HEADER",
           {},
           false,
           "Name column of the transaction file (default: Client Name)."},
          {"client-id-column",
           kValue,
           "HEADER",
           {},
           false,
           "Client ID column of the client (and transaction) file."},
          {"transaction-client-id-column",
           kValue,
           "HEADER",
           {},
           false,
           "Client ID column of the transaction file."},
          {"description-column",
           kValue,
           "HEADER",
           {},
           false,
           "Description or memo column of the transaction file."},
          {"gross-column", kValue, "HEADER", {}, false, "Gross amount column (default: Amount)."},
          {"net-column", kValue, "HEADER", {}, false, "Net amount column (default: Net)."},
          {"transaction-type-column",
           kValue,
           "HEADER",
           {},
           false,
           "Type column marking payouts (default: Transaction Type)."},
          {"style",
           kChoice,
           "",
           {"code", "fake-name"},
           false,
           "Form of the client aliases (default: code)."},
          {"keep-extra-client-columns",
           kFlag,
           "",
           {},
           false,
           "Keep all client columns, personal ones emptied."},
      }};
  return definition;
}

// Returns a usable set of arguments or the exit to act on, never a partly filled structure.
std::variant<RowmaskArgs, CommandLineExit> parse_rowmask_args(
    const std::vector<std::string>& args) {
  ParseResult result = parse_command_line(rowmask_command_line(), args);
  if (auto* exit = std::get_if<CommandLineExit>(&result)) return *exit;
  // A reference into `result`, which therefore has to stay alive until the last field is filled.
  const ParsedOptions& options = std::get<ParsedOptions>(result);

  RowmaskArgs rowmask;
  // Leaves the field alone when the option is absent, which is how the initial value of
  // `RowmaskArgs` survives as the default. Empty text counts as given: `--zip-column ""` replaces
  // "Zip" with an empty string.
  auto take = [&](std::string_view name, std::string& field) {
    if (auto value = options.value(name)) field = *value;
  };
  take("clients", rowmask.clients);
  take("transactions", rowmask.transactions);
  take("output-dir", rowmask.output_dir);
  take("client-name-column", rowmask.client_name_column);
  take("zip-column", rowmask.zip_column);
  take("transaction-name-column", rowmask.transaction_name_column);
  // These have no default column name, so they are assigned directly and an absent option stays
  // distinguishable from an empty one.
  rowmask.client_id_column = options.value("client-id-column");
  rowmask.transaction_client_id_column = options.value("transaction-client-id-column");
  rowmask.description_column = options.value("description-column");
  take("gross-column", rowmask.gross_column);
  take("net-column", rowmask.net_column);
  take("transaction-type-column", rowmask.transaction_type_column);
  // No check is needed here, because the parser has already rejected anything but "code" and
  // "fake-name".
  take("style", rowmask.style);
  rowmask.keep_extra_client_columns = options.flag("keep-extra-client-columns");
  return rowmask;
}

}  // namespace ledgerloom
