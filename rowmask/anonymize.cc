#include "rowmask/anonymize.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "engine/base/error.h"
#include "engine/base/paths.h"
#include "engine/report/columns.h"
#include "engine/report/matching.h"
#include "engine/tables/cell_length.h"
#include "engine/tables/table_input.h"
#include "engine/workbook/xlsx_package.h"
#include "rowmask/leak_scan.h"
#include "rowmask/row_scrubbing.h"

namespace ledgerloom {
namespace {

// The folders it creates go again unless `created` is kept.
void create_output_folder(const std::string& folder, CreatedFolders& created) {
  std::error_code ec;
  created.create(folder, ec);
  if (!ec && !std::filesystem::is_directory(folder, ec)) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) throw Error("Could not create folder " + folder + ": " + ec.message() + ".");
}

constexpr const char* CLIENTS_SHEET = "Client Details";
constexpr const char* TRANSACTIONS_SHEET = "Transactions";

// One workbook of one sheet, whose rows are produced from `rows` as they are written.
std::vector<StreamedSheet> one_sheet(const char* sheet_name, const ScrubbedRows& rows,
                                     std::size_t threads) {
  std::vector<StreamedSheet> sheets;
  sheets.push_back(streamed_rows_sheet(sheet_name, rows));
  // A thread count of 0 is raised to 1, so the writer is given at least one.
  sheets.back().threads = std::max<std::size_t>(threads, 1);
  return sheets;
}

// A sheet longer than a worksheet refused before any folder or file is made.
void refuse_overfull_sheet(const std::vector<StreamedSheet>& sheets, const std::string& input) {
  if (const StreamedSheet* sheet = overfull_sheet(sheets)) {
    throw Error(overfull_sheet_text(*sheet) + " Split " + input +
                " into smaller files and de-identify each.");
  }
}

}  // namespace

DeidentifiedPaths deidentified_paths(const GivenPath& output_dir) {
  const std::string folder = normal_path(output_dir.resolved);
  return {folder, join_path(folder, ANONYMIZED_CLIENTS_FILE),
          join_path(folder, ANONYMIZED_TRANSACTIONS_FILE)};
}

AnonymizeResult anonymize_files(const RowmaskArgs& args, const DeidentifiedPaths& paths,
                                Progress& progress) {
  // Both files are read before either is checked.
  const Table clients = load_table(args.clients.resolved, args.clients_format, progress,
                                   ProgressStage::reading_clients, args.threads);
  const Table transactions =
      load_table(args.transactions.resolved, args.transactions_format, progress,
                 ProgressStage::reading_transactions, args.threads);
  if (clients.empty()) throw Error("Client file has no data rows.");
  if (transactions.empty()) throw Error("Transaction file has no data rows.");

  const ResolvedColumns found = resolve_columns(ColumnTool::rowmask, clients, transactions, args);
  // The copies keep nearly every column, so every text must fit in a cell.
  refuse_overlong_cells(clients, args.clients.resolved);
  refuse_overlong_cells(transactions, args.transactions.resolved);
  const std::string& name_column = *found.header(ColumnRole::client_name);
  const std::string& zip_column = *found.header(ColumnRole::zip);
  TransactionColumns columns;
  columns.name = found.header(ColumnRole::transaction_name);
  columns.client_id = found.header(ColumnRole::transaction_client_id);
  columns.description = found.header(ColumnRole::description);
  columns.gross = found.header(ColumnRole::gross);
  columns.net = found.header(ColumnRole::net);
  columns.transaction_type = found.header(ColumnRole::transaction_type);

  ClientIndex index = build_client_indexes(clients, found.header(ColumnRole::client_id),
                                           name_column, zip_column, std::nullopt);
  std::optional<DecisionsFile> decisions_file;
  std::optional<DecisionRules> decisions;
  if (args.decisions) {
    decisions_file = read_decisions(*args.decisions);
    decisions = apply_decisions(*decisions_file, index);
  }

  const AliasStyle style = alias_style_named(args.style);
  AliasMap aliases = build_aliases(index.clients, style);
  if (decisions) add_payer_aliases(decisions->payer_clients, index.clients.size(), style, aliases);
  const ScrubbedRows client_rows = anonymize_client_rows(
      clients, index.clients, name_column, zip_column, aliases, args.keep_extra_client_columns);
  const AnonymizedTransactions anonymized =
      anonymize_transaction_rows(transactions, index, aliases, columns, args.threads, progress,
                                 decisions ? &*decisions : nullptr);

  // Both workbooks' rows together are the writing stage.
  std::vector<StreamedSheet> client_sheet = one_sheet(CLIENTS_SHEET, client_rows, args.threads);
  std::vector<StreamedSheet> transaction_sheet =
      one_sheet(TRANSACTIONS_SHEET, anonymized.rows, args.threads);
  refuse_overfull_sheet(client_sheet, args.clients.given);
  refuse_overfull_sheet(transaction_sheet, args.transactions.given);

  CreatedFolders created;
  create_output_folder(paths.folder, created);
  AnonymizeResult result;
  result.clients = paths.clients;
  result.transactions = paths.transactions;
  progress.begin(ProgressStage::writing_deidentified,
                 total_rows(client_sheet) + total_rows(transaction_sheet));
  count_rows_written(transaction_sheet, progress, count_rows_written(client_sheet, progress, 0));
  // The two workbooks are one result: both wait beside their paths until both are complete (and,
  // with the leak check, have passed it), then replace the old pair together. An uncommitted one
  // is removed, and whatever was at the paths before stays untouched.
  StagedWorkbook staged_clients = stage_streamed_workbook(result.clients, client_sheet);
  StagedWorkbook staged_transactions =
      stage_streamed_workbook(result.transactions, transaction_sheet);
  if (args.check_leaks) {
    // Both workbooks' rows read back are the check's stage, which ends the writing one.
    progress.begin(ProgressStage::checking_leaks,
                   total_rows(client_sheet) + total_rows(transaction_sheet));
    NameWords names;
    add_name_words(names, clients, name_column);
    add_name_words(names, transactions, columns.name);
    const std::uint64_t scanned = scan_workbook(staged_clients.staged_path(), result.clients,
                                                CLIENTS_SHEET, names, result.leaks, progress, 0);
    scan_workbook(staged_transactions.staged_path(), result.transactions, TRANSACTIONS_SHEET, names,
                  result.leaks, progress, scanned);
  }
  if (result.leaks.count == 0) {
    // Runs into one folder take turns here, so that the folder ends with one run's pair.
    StagedWorkbook::commit_together({&staged_clients, &staged_transactions});
    created.keep();
    progress.end();
  } else {
    // Found leaks fail the run, so the check stops without its last line, as a failing stage does.
    progress.erase();
  }

  result.matched_count = anonymized.matched_count;
  result.unmatched_count = anonymized.unmatched_count;
  result.removed_payout_count = transactions.size() - anonymized.rows.size();
  result.client_count = clients.size();
  if (decisions_file)
    result.decisions = DecisionsApplied{*decisions_file, anonymized.decision_rows};
  result.transaction_count = transactions.size();
  return result;
}

}  // namespace ledgerloom
