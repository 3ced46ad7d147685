// The audit trail of one report run, written as three sheets after the report's own: "Audit"
// (the inputs' fingerprints, the settings, the program, exact control totals and the Trimet
// bounds), "Monthly Coverage" (the transactions month by month, exact duplicates, unreadable dates)
// and "Apportionment Worksheet" (the category shares as live formulas over the ZIP totals).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/file_fingerprint.h"
#include "engine/base/money.h"
#include "engine/report/correlation.h"
#include "engine/report/preflight.h"
#include "engine/report/report_args.h"
#include "engine/tables/table.h"
#include "engine/workbook/sheet.h"

namespace ledgerloom {

// Lists of row numbers on the sheets stop after this many; a count gives the rest.
inline constexpr std::size_t AUDIT_LISTED_ROWS = 1000;

// One exact check. `expected` and `actual` are amounts, counts or shares by `kind`; the check is
// OK when they are equal as numbers.
struct ControlTotal {
  enum class Kind { amount, count, share };
  std::string check;  // what is compared with what, in words
  Kind kind = Kind::amount;
  Money expected{};
  Money actual{};

  bool ok() const { return expected == actual; }
};

// The checks, each sum recomputed exactly from the transaction table and compared with the figure
// the report's sheets show: every row is matched, unmatched or a skipped payout row (gross, net,
// count); the "Client Totals" and the "Zip Totals" without "Unmatched" equal the matched rows; the
// "Unmatched" row equals the "Unmatched" sheet; each category's net equals the sum of its ZIPs'
// detail rows and its share the share of that sum (with a lookup only). `result.transactions` must
// be the table the pass read.
std::vector<ControlTotal> control_totals(const CorrelationResult& result);

// One "Audit mismatch" warning per check that is not OK, naming it with both figures.
std::vector<PreflightIssue> audit_mismatches(const std::vector<ControlTotal>& totals);

// The transactions by calendar month of their date column.
struct MonthCoverage {
  std::chrono::year_month month;
  std::size_t rows = 0;  // every row, skipped payout rows included
  // Of the rows the report counts (matched and unmatched), as the "Zip Totals" sum them.
  Money gross{};
  Money net{};
  std::size_t matched_rows = 0;
  std::size_t unmatched_rows = 0;
  std::size_t skipped_payout_rows = 0;
  std::string flag;  // "no transactions", "outside the report year" or empty
};

struct MonthlyCoverage {
  bool has_date_column = false;
  // The year most readable dates fall in (the earliest of equals); absent without a readable date.
  std::optional<std::chrono::year> report_year;
  // Every month from the earlier of the first month with transactions and January of the report
  // year to the later of the last such month and December of the report year.
  std::vector<MonthCoverage> months;
  // Rows equal in date, name, gross, net and type cell to an earlier row: (source row number,
  // source row number of the first such row), the first AUDIT_LISTED_ROWS of `duplicate_count`.
  std::size_t duplicate_count = 0;
  std::vector<std::pair<std::size_t, std::size_t>> duplicates;
  // Rows whose date cell is empty or no date: the first AUDIT_LISTED_ROWS source row numbers.
  std::size_t unreadable_date_count = 0;
  std::vector<std::size_t> unreadable_date_rows;
  // First and last readable date.
  std::optional<std::chrono::year_month_day> first_date;
  std::optional<std::chrono::year_month_day> last_date;
};

// Reads the date, name, gross, net and type columns the pass chose; a row's match status comes
// from the pass's diagnostics rows. Without a date column only the duplicates are found.
MonthlyCoverage monthly_coverage(const CorrelationResult& result);

// How the header of one column role was chosen.
struct ColumnRoleSource {
  std::string role;    // "Client name column", as `ziptally --print-columns` names it
  std::string header;  // "(none)" when the role has no column
  std::string how;     // "named on the command line", "found by alias 'zip code'", ...
};

// Every column role, in the order of the column report; a role the report does not use shows
// "(none)".
std::vector<ColumnRoleSource> column_role_sources(const CorrelationMetadata& metadata);

// One input file as the audit shows it.
struct AuditedFile {
  std::string label;  // "Client list", "Transaction report", "Apportionment lookup"
  std::string path;   // as given on the command line
  std::optional<FileFingerprint> fingerprint;  // absent for a lookup that was not found
  std::size_t rows_read = 0;
};

// Everything the audit shows besides the result.
struct AuditSources {
  const ReportArgs& args;
  std::vector<AuditedFile> files{};
  // The ZIPs only partly inside the transit district, from the lookup.
  std::set<std::string, std::less<>> trimet_partial_zips{};
  std::string program;  // "ziptally"
  std::string version;
};

// The three sheets in order ("Apportionment Worksheet" only when the report apportions) and the
// mismatches of the control totals.
struct Audit {
  std::vector<Sheet> sheets;
  std::vector<PreflightIssue> mismatches;
};

Audit build_audit(const CorrelationResult& result, const AuditSources& sources);

// "Decisions": one row per decision of the file, in its order, with how many transaction rows it
// applied to and whether it was used.
Sheet decisions_audit_sheet(const DecisionsApplied& applied);
// The sheets' rows, for tests.
std::vector<SheetRow> monthly_coverage_rows(const MonthlyCoverage& coverage);
std::vector<SheetRow> apportionment_worksheet_rows(const Apportionment& apportionment);

}  // namespace ledgerloom
