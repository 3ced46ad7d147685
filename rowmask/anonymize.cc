#include "rowmask/anonymize.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "engine/report/columns.h"
#include "engine/base/error.h"
#include "engine/report/matching.h"
#include "engine/base/paths.h"
#include "engine/tables/table_input.h"
#include "engine/workbook/xlsx_package.h"
#include "rowmask/row_scrubbing.h"

namespace ledgerloom {
namespace {

// An empty header option means "find the column by its aliases", as an absent one does.
std::optional<std::string> given(const std::optional<std::string>& value) {
  if (value && !value->empty()) return value;
  return std::nullopt;
}

void create_output_folder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!ec && !std::filesystem::is_directory(folder, ec)) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) throw Error("Could not create folder " + folder + ": " + ec.message() + ".");
}

// One workbook of one sheet, whose rows are produced from `rows` as they are written.
void write_one_sheet(const std::string& path, const char* sheet_name, const ScrubbedRows& rows) {
  std::vector<StreamedSheet> sheets;
  sheets.push_back(streamed_rows_sheet(sheet_name, rows));
  write_streamed_workbook(path, sheets);
}

}  // namespace

AnonymizeResult anonymize_files(const RowmaskArgs& args) {
  // Both files are read before either is checked.
  const Table clients = load_table(expand_home(args.clients));
  const Table transactions = load_table(expand_home(args.transactions));
  if (clients.empty()) throw Error("Client file has no data rows.");
  if (transactions.empty()) throw Error("Transaction file has no data rows.");
  const std::vector<std::string> client_headers = clients.header_list();
  const std::vector<std::string> transaction_headers = transactions.header_list();

  const std::string name_column =
      *choose_column(client_headers, args.client_name_column, CLIENT_NAME_ALIASES);
  const std::string zip_column = choose_zip_column(client_headers, clients, args.zip_column);
  const std::optional<std::string> client_id_column =
      choose_column(client_headers, args.client_id_column, CLIENT_ID_ALIASES, false);
  TransactionColumns columns;
  columns.name =
      choose_column(transaction_headers, args.transaction_name_column, CLIENT_NAME_ALIASES, false);
  columns.client_id =
      choose_column(transaction_headers,
                    given(args.transaction_client_id_column) ? args.transaction_client_id_column
                                                             : args.client_id_column,
                    CLIENT_ID_ALIASES, false);
  columns.description =
      choose_column(transaction_headers, args.description_column, DESCRIPTION_ALIASES, false);
  columns.gross =
      choose_optional_override_column(transaction_headers, args.gross_column, GROSS_ALIASES);
  columns.net = choose_optional_override_column(transaction_headers, args.net_column, NET_ALIASES);
  columns.transaction_type = choose_optional_override_column(
      transaction_headers, args.transaction_type_column, TRANSACTION_TYPE_ALIASES);

  const ClientIndex index =
      build_client_indexes(clients, client_id_column, name_column, zip_column, std::nullopt);

  const AliasMap aliases = build_aliases(index.clients, alias_style_named(args.style));
  const ScrubbedRows client_rows = anonymize_client_rows(
      clients, index.clients, name_column, zip_column, aliases, args.keep_extra_client_columns);
  const AnonymizedTransactions anonymized =
      anonymize_transaction_rows(transactions, index, aliases, columns, args.threads);

  const std::string folder = normal_path(expand_home(args.output_dir));
  create_output_folder(folder);
  AnonymizeResult result;
  result.clients = join_path(folder, ANONYMIZED_CLIENTS_FILE);
  result.transactions = join_path(folder, ANONYMIZED_TRANSACTIONS_FILE);
  write_one_sheet(result.clients, "Client Details", client_rows);
  write_one_sheet(result.transactions, "Transactions", anonymized.rows);

  result.matched_count = anonymized.matched_count;
  result.unmatched_count = anonymized.unmatched_count;
  result.removed_payout_count = transactions.size() - anonymized.rows.size();
  return result;
}

}  // namespace ledgerloom
