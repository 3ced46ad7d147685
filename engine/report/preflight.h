// The preflight checks: findings that tell the user whether the report can be trusted (missing
// columns, unmatched money, ZIPs to clean up, ambiguous names, negative rows, the date range).
// They change nothing in the totals.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/money.h"
#include "engine/report/zip_totals.h"
#include "engine/tables/table.h"

namespace ledgerloom {

struct PreflightIssue {
  std::string severity;  // "warning" or "info"
  std::string title;
  std::string detail;

  friend bool operator==(const PreflightIssue&, const PreflightIssue&) = default;
};

PreflightIssue issue(std::string severity, std::string title, std::string detail);

// What the checks look at, all supplied by the correlation pass. The references must outlive the
// call.
struct PreflightInputs {
  const Table& client_rows;
  const Table& transaction_rows;
  std::string client_name_column;
  std::string zip_column;
  std::optional<std::string> transaction_name_column{};
  std::optional<std::string> transaction_date_column{};
  std::size_t total_transaction_rows = 0;
  std::size_t matched_count = 0;
  std::size_t unmatched_count = 0;
  Money unmatched_net{};
  std::span<const ZipTotal> zip_totals;  // "Unmatched" row included
  std::size_t skipped_negative_count = 0;
  std::size_t negative_non_payout_count = 0;
  const std::set<std::string>& missing_zip_clients;
  std::size_t threads = 1;  // the dates are read on up to this many threads
};

// What the checks find in the two tables alone, whatever the matching gives: worked out apart,
// for example while the rows are matched.
struct PreflightScans {
  std::vector<std::string> duplicate_names;  // `duplicate_client_names_with_different_zips`
  std::vector<PreflightIssue> date_issues;   // `date_range_issues`
};
PreflightScans scan_for_preflight(const Table& client_rows, const Table& transaction_rows,
                                  std::string_view client_name_column, std::string_view zip_column,
                                  const std::optional<std::string>& transaction_date_column,
                                  std::chrono::year_month_day today, std::size_t threads);

// The findings in the order of the checks: transaction name column, unmatched level, ZIP cleanup,
// duplicate names, negative non-payout rows, skipped payout rows, date range, nothing reportable.
// `today` is the local calendar date of the run (`local_today()` in production).
std::vector<PreflightIssue> build_preflight_issues(const PreflightInputs& inputs,
                                                   std::chrono::year_month_day today);
// The same with the tables' scans made already (from the same tables and columns).
std::vector<PreflightIssue> build_preflight_issues(const PreflightInputs& inputs,
                                                   PreflightScans scans);

// Names (as written in their first row) that stand in the client list with more than one distinct
// ZIP (`normalize_zip`; an empty ZIP counts as one), compared by `normalize_name` and sorted by it
// in code-point order. Rows whose name normalises to empty are skipped; an absent cell is empty.
std::vector<std::string> duplicate_client_names_with_different_zips(const Table& client_rows,
                                                                    std::string_view name_column,
                                                                    std::string_view zip_column);

// Zero to two findings about the transaction dates: a missing date column, dates that cannot be
// read, a range that touches `today`'s year, a range shorter than 330 days over more than five
// dates.
std::vector<PreflightIssue> date_range_issues(const Table& transaction_rows,
                                              const std::optional<std::string>& date_column,
                                              std::chrono::year_month_day today,
                                              std::size_t threads = 1);

// The machine's local calendar date now.
std::chrono::year_month_day local_today();

}  // namespace ledgerloom
