// The report engine's one pass from the client table and the transaction table to one result:
// columns resolved, every transaction matched, totals by client and ZIP, apportionment, findings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <future>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/money.h"
#include "engine/base/progress.h"
#include "engine/report/apportionment.h"
#include "engine/report/client_candidates.h"
#include "engine/report/columns.h"
#include "engine/report/decisions.h"
#include "engine/report/matching.h"
#include "engine/report/preflight.h"
#include "engine/report/report_args.h"
#include "engine/report/zip_totals.h"
#include "engine/tables/table.h"
#include "engine/workbook/sheet.h"

namespace ledgerloom {

inline constexpr std::string_view NO_ZIP_CODE_FOUND = "no zip code found";
inline constexpr std::string_view SKIPPED_PAYOUT_REASON =
    "Transaction Type is payout and gross or net is negative.";

enum class MatchStatus : std::uint8_t { matched, unmatched, skipped_payout };
// "matched", "unmatched" or "skipped payout".
std::string_view match_status_text(MatchStatus status);

// One row of the "Unmatched" sheet. Its texts are views into the transaction table (or static
// texts), so it is valid while that table lives.
struct UnmatchedRow {
  std::size_t source_row = 0;
  std::string_view client_id;
  std::string_view name;
  std::string_view description;
  std::string_view best_effort_zip;
  double gross = 0;  // cents, halves away from zero
  double net = 0;

  // The seven cells in the sheet's column order, as views into this row's texts.
  std::array<CellView, 7> cells() const;
};

// One row of the "Match Diagnostics" sheet as the pass keeps it: one per transaction row, so it
// holds positions, not texts. The row's own cells are read back from the transaction table, the
// matched client from the result's client index, the candidates from the result's list of them.
struct DiagnosticsRow {
  static constexpr std::uint32_t NONE = UINT32_MAX;

  std::size_t row = 0;          // in the transaction table; its amounts are read back from there
  std::uint32_t client = NONE;  // in the client index, for a matched row
  std::uint32_t candidates = NONE;  // in the result's candidate texts, for an unmatched row
  MatchStatus status = MatchStatus::unmatched;
  std::uint8_t method = 0;  // which of the matching's METHOD_ and REASON_ texts, or the payout one

  // Its row number as the transaction file counts it (`Row::source_row_number`).
  std::size_t source_row(const Table& transactions) const {
    return transactions.row(row).source_row_number();
  }
  std::string_view method_or_reason() const;
  // One of the texts named above.
  void set_method_or_reason(std::string_view text);
};

// The texts of one diagnostics row: views into the two tables the pass read, the result, or
// static texts.
struct DiagnosticsView {
  std::size_t source_row = 0;
  MatchStatus status = MatchStatus::unmatched;
  std::string_view transaction_client_id;
  std::string_view transaction_name;
  std::string_view description;
  std::string_view best_effort_zip;
  std::string_view matched_client;
  std::string_view matched_client_zip;
  std::string_view method_or_reason;
  std::string_view candidates;
  double gross = 0;
  double net = 0;

  // The twelve cells in the sheet's column order, as views into this row's texts.
  std::array<CellView, 12> cells() const;
};

// Positions of the transaction table's columns that diagnostics rows show, resolved once.
struct TransactionColumnPositions {
  std::optional<std::size_t> client_id;
  std::optional<std::size_t> name;
  std::optional<std::size_t> description;
  std::optional<std::size_t> zip;
  std::size_t gross = 0;
  std::size_t net = 0;
};

struct CorrelationMetadata {
  bool diagnostics_enabled = false;
  std::string output_mode = "full";
  std::string apportionment_file;
  std::string client_columns;
  std::string transaction_columns;
  ResolvedColumns columns;  // each role's header and how it was found
  std::size_t skipped_negative_count = 0;
  std::size_t negative_non_payout_count = 0;
  std::vector<std::string> missing_zip_clients;
  std::vector<PreflightIssue> preflight_issues;
};

// The result of one pass. Its rows refer to the two tables the pass read: keep them alive, where
// they are, while the result is used.
struct CorrelationResult {
  std::vector<ClientTotal> client_totals;
  std::vector<ZipTotal> zip_totals;
  Apportionment apportionment;
  std::vector<UnmatchedRow> unmatched;
  std::vector<DiagnosticsRow> diagnostics;
  // The unmatched rows' candidate texts and the clients they name, by the id a diagnostics row
  // holds; rows with the same name and description share one.
  std::vector<std::string> candidate_texts;
  std::vector<CandidateClients> candidate_clients;
  CorrelationMetadata metadata;
  ClientIndex client_index;  // the clients the diagnostics rows name
  // The payers that "payer zip" decisions made clients of; a diagnostics row names the k-th as
  // client `client_index.clients.size() + k`.
  std::vector<Client> payer_clients;
  // With a decisions file: its decisions and the rows each applied to.
  std::optional<DecisionsApplied> decisions;
  const Table* transactions = nullptr;
  TransactionColumnPositions transaction_columns;

  // The client a diagnostics row names: one of the list, or a payer made a client by a decision.
  const Client& client(std::uint32_t position) const;
  // Sum of `count` over the client totals.
  std::size_t matched_count() const;
  // The texts of `diagnostics[i]`.
  DiagnosticsView diagnostics_view(std::size_t i) const;
};

// The client index of a pass, built from the client table alone while the caller goes on (reads
// the transaction table): on a thread of its own when `threads` > 1, else when the pass asks for
// it. The pass uses it when the columns it resolves are the ones this build chose, else builds the
// index again; a failure of this build is raised only where the pass would raise it. The client
// table must stay where it is while this lives; destroying it waits for the build.
class EarlyClientIndex {
 public:
  EarlyClientIndex() = default;  // none: the pass builds its own
  EarlyClientIndex(const Table& clients, const ReportArgs& options, std::size_t threads);

  // The index, when it was built with these headers (client ID, name, ZIP, city); else absent.
  // Raises what the build raised. Call once.
  std::optional<ClientIndex> take(const std::array<std::optional<std::string>, 4>& headers);

 private:
  std::array<std::optional<std::string>, 4> headers_;
  std::future<ClientIndex> index_;
};

// Runs the pass. `today` is the local calendar date the date-range checks compare with.
// Raises the first error: no data rows, reversed files, column errors, a client row without a
// name, an amount that cannot be read, an unreadable lookup workbook.
CorrelationResult correlate(const Table& clients, const Table& transactions,
                            const ReportArgs& options, std::chrono::year_month_day today);
CorrelationResult correlate(const Table& clients, const Table& transactions,
                            const ReportArgs& options);
// The same, reporting the transaction rows done as the matching stage of `progress`, with the
// client index `early` built, when it fits.
CorrelationResult correlate(const Table& clients, const Table& transactions,
                            const ReportArgs& options, std::chrono::year_month_day today,
                            Progress& progress, EarlyClientIndex early = {});

// The row's ZIP column cell normalised, when there is a column and that is not empty; else the
// first five-digit run of any cell in header order; else "no zip code found". A view into the
// row's table or a static text.
std::string_view best_effort_zip(const Row& row, const std::optional<std::string>& zip_column);

// Prints the column report of `ziptally --print-columns`: an empty line, "Detected columns", one
// line per column role ("(none)" for an optional role without a column), an empty line.
void print_column_report(const CorrelationMetadata& metadata, std::ostream& out);

}  // namespace ledgerloom
