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

// The two workbooks of one sheet each, whose rows are produced from the scrubbed rows as they
// are written; both together are the writing stage.
void write_both_workbooks(const AnonymizeResult& paths, const ScrubbedRows& client_rows,
                          const ScrubbedRows& transaction_rows, Progress& progress) {
  std::vector<StreamedSheet> clients;
  clients.push_back(streamed_rows_sheet("Client Details", client_rows));
  std::vector<StreamedSheet> transactions;
  transactions.push_back(streamed_rows_sheet("Transactions", transaction_rows));
  progress.begin(ProgressStage::writing_deidentified,
                 total_rows(clients) + total_rows(transactions));
  const std::uint64_t before = count_rows_produced(clients, progress, 0);
  count_rows_produced(transactions, progress, before);
  write_streamed_workbook(paths.clients, clients);
  write_streamed_workbook(paths.transactions, transactions);
  progress.end();
}

}  // namespace

AnonymizeResult anonymize_files(const RowmaskArgs& args, Progress& progress) {
  // Both files are read before either is checked.
  const Table clients =
      load_table(expand_home(args.clients), progress, ProgressStage::reading_clients);
  const Table transactions =
      load_table(expand_home(args.transactions), progress, ProgressStage::reading_transactions);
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
      anonymize_transaction_rows(transactions, index, aliases, columns, progress);

  const std::string folder = normal_path(expand_home(args.output_dir));
  create_output_folder(folder);
  AnonymizeResult result;
  result.clients = join_path(folder, ANONYMIZED_CLIENTS_FILE);
  result.transactions = join_path(folder, ANONYMIZED_TRANSACTIONS_FILE);
  write_both_workbooks(result, client_rows, anonymized.rows, progress);

  result.matched_count = anonymized.matched_count;
  result.unmatched_count = anonymized.unmatched_count;
  result.removed_payout_count = transactions.size() - anonymized.rows.size();
  return result;
}

}  // namespace ledgerloom
