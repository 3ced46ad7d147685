/*
 * Recomputes a finished report's sums from its transaction table and lays the results out as audit
 * sheets. build_audit drives the run: control_totals and monthly_coverage each read the
 * CorrelationResult, and their results go to the functions that build sheet rows. The same control
 * totals feed both the "Audit" sheet and the mismatch warnings. Raw amounts are parsed again from
 * the table through row_amounts, so the checks do not rest on the report's own sums. The
 * apportionment checks, the Trimet bounds and the worksheet of formulas appear only when
 * apportionment is enabled. The decisions sheet is built separately, from the applied decisions
 * alone.
 */
#include "engine/report/audit.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <string_view>
#include <unordered_map>

#include "engine/base/dates.h"
#include "engine/base/normalize.h"
#include "engine/report/apportionment.h"
#include "engine/report/columns.h"
#include "engine/report/zip_totals.h"

namespace ledgerloom {
namespace {

using Kind = ControlTotal::Kind;

CellValue text(std::string_view s) { return CellValue(std::string(s)); }
CellValue whole(std::size_t n) { return CellValue(static_cast<std::int64_t>(n)); }
CellValue amount(const Money& m) { return CellValue(money_to_number(m)); }

// Zero-padded, so 5 March 2024 gives "2024-03-05". The buffer holds even a five-digit year with
// its sign.
std::string iso_date(std::chrono::year_month_day date) {
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return out;
}

// Written as text such as "2024-03", so the month cell holds a string and not a date value.
std::string month_text(std::chrono::year_month month) {
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u", static_cast<int>(month.year()),
                static_cast<unsigned>(month.month()));
  return out;
}

// Gross and net of one transaction row, read as the pass read them.
struct Amounts {
  Money gross{};
  Money net{};
  // How many rows are summed here; row_amounts sets it to 1, so adding rows up also counts them.
  std::size_t rows = 0;

  void add(const Amounts& other) {
    gross += other.gross;
    net += other.net;
    rows += other.rows;
  }
};

struct AmountColumns {
  std::size_t gross;
  std::size_t net;
};

// Both lookups are dereferenced unchecked: the result must come from a pass that resolved a gross
// and a net column, and the table must still have those headers.
AmountColumns amount_columns(const CorrelationResult& result) {
  const Table& table = *result.transactions;
  const ResolvedColumns& columns = result.metadata.columns;
  return {*table.find_column(*columns.header(ColumnRole::gross)),
          *table.find_column(*columns.header(ColumnRole::net))};
}

Amounts row_amounts(const Table& table, AmountColumns at, std::size_t row) {
  return {parse_money(table.cell(row, at.gross)), parse_money(table.cell(row, at.net)), 1};
}

// The wording for warnings: a share is formatted as a percentage, while amounts and counts are
// written out in plain digits.
std::string figure_text(Kind kind, const Money& value) {
  if (kind == Kind::share) return format_percent(value);
  return value.to_plain_string();
}

CellValue figure_cell(Kind kind, const Money& value) {
  switch (kind) {
    case Kind::amount:
      return amount(value);
    case Kind::count:
      // Counts travel as Money but are shown as integers. Going through double is exact up to 2 to
      // the 53rd, far beyond any row count.
      return CellValue(static_cast<std::int64_t>(value.to_double()));
    case Kind::share:
      return text(format_percent(value));
  }
  // Reached only by a value outside the three kinds; it leaves the cell empty.
  return {};
}

// A difference too small for cents still shows as a number other than zero.
CellValue difference_cell(Kind kind, const Money& difference) {
  if (kind == Kind::amount) return CellValue(difference.to_double());
  return figure_cell(kind, difference);
}

// Turns a count into Money so that ControlTotal can hold it and compare it the same way as an
// amount.
Money count_of(std::size_t n) { return Money::from_integer(static_cast<std::int64_t>(n)); }

// Linear search by exact category name. The pointer refers into the apportionment's own summary,
// so it is valid only while that lives unchanged; null means there is no such row, and callers
// then use zero.
const ApportionmentSummaryRow* summary_row(const Apportionment& apportionment,
                                           std::string_view category) {
  for (const auto& row : apportionment.summary) {
    if (row.category == category) return &row;
  }
  return nullptr;
}

}  // namespace

// In each check the expected side comes from re-read rows or from another of the report's tables,
// and the actual side from the figure under test. Comparison is exact, with no tolerance, so a
// difference below a cent is a mismatch too.
std::vector<ControlTotal> control_totals(const CorrelationResult& result) {
  const Table& table = *result.transactions;
  const AmountColumns at = amount_columns(result);

  Amounts every_row;
  Amounts matched_rows;
  Amounts skipped_rows;
  // Walks the table itself and not the diagnostics, so a transaction row that the pass left out of
  // every group still counts here and makes the first three checks fail.
  for (std::size_t i = 0; i < table.size(); ++i) every_row.add(row_amounts(table, at, i));
  // The matched and skipped sums take only the status from the pass; the amounts are parsed again
  // from the row it names.
  for (const DiagnosticsRow& d : result.diagnostics) {
    if (d.status == MatchStatus::matched) matched_rows.add(row_amounts(table, at, d.row));
    if (d.status == MatchStatus::skipped_payout) skipped_rows.add(row_amounts(table, at, d.row));
  }
  // The "Unmatched" sheet's rows, each read again from the row it names.
  Amounts unmatched_sheet;
  for (const UnmatchedRow& row : result.unmatched) {
    // Turns a source row number back into a table index: with header_row() 1, source row 2 is
    // index 0 and source row 5 is index 3. The source row must lie below the header, or the
    // subtraction gives no valid index.
    unmatched_sheet.add(row_amounts(table, at, row.source_row - table.header_row() - 1));
  }
  Amounts client_totals;
  for (const ClientTotal& total : result.client_totals) {
    // Here rows is the client's transaction count, so the sum over clients can be set against the
    // number of matched rows.
    client_totals.add({total.gross, total.net, total.count});
  }
  Amounts zip_totals_matched;
  Amounts zip_totals_unmatched;
  for (const ZipTotal& total : result.zip_totals) {
    // The unmatched bucket is an ordinary entry of zip_totals, known only by its zip_code. It is
    // kept apart because the remaining entries together must equal the matched rows.
    Amounts& into = total.zip_code == UNMATCHED_BUCKET ? zip_totals_unmatched : zip_totals_matched;
    into.add({total.gross, total.net, total.transactions});
  }

  // Each check is worded by what the workbook holds: the zip-only mode writes neither the
  // "Client Totals" nor the "Unmatched" sheet, so there the rows are accounted for by the "Zip
  // Totals" and the clients' and unmatched rows' figures are named as not in the workbook.
  const bool zip_only = result.metadata.output_mode == "zip-only";
  // The parts must add up to every transaction row. With 100 rows, of which 80 are matched, 15
  // unmatched and 5 skipped, the count check compares 100 with 80 + 15 + 5. The zip-only mode
  // takes the first two parts from the zip totals instead.
  Amounts parts = zip_only ? zip_totals_matched : client_totals;
  parts.add(zip_only ? zip_totals_unmatched : unmatched_sheet);
  // Skipped payout rows are in every_row, so they have to be added in both modes for the sums to
  // meet.
  parts.add(skipped_rows);
  const std::string parts_text =
      zip_only ? " = Zip Totals (the Unmatched row included) + skipped payout rows"
               : " = Client Totals + Unmatched sheet + skipped payout rows";
  const std::string clients_text =
      zip_only ? "Totals by client (not in this workbook)" : "Client Totals";
  // Chooses only the label. The figures compared under it are the same in both modes.
  const auto worded = [&](const std::string& full, const std::string& zip_only_text) {
    return zip_only ? zip_only_text : full;
  };
  const std::string not_listed = " (not listed in this workbook)";
  // Each entry is label, kind, expected, actual. Swapping the last two would keep the status but
  // reverse the sign of the difference shown on the sheet.
  std::vector<ControlTotal> totals = {
      {"Gross of every transaction row" + parts_text, Kind::amount, every_row.gross, parts.gross},
      {"Net of every transaction row" + parts_text, Kind::amount, every_row.net, parts.net},
      {"Transaction rows" + parts_text, Kind::count, count_of(every_row.rows),
       count_of(parts.rows)},
      {clients_text + " gross = gross of the matched rows", Kind::amount, matched_rows.gross,
       client_totals.gross},
      {clients_text + " net = net of the matched rows", Kind::amount, matched_rows.net,
       client_totals.net},
      {clients_text + " transaction count = matched rows", Kind::count, count_of(matched_rows.rows),
       count_of(client_totals.rows)},
      {"Zip Totals gross without Unmatched = gross of the matched rows", Kind::amount,
       matched_rows.gross, zip_totals_matched.gross},
      {"Zip Totals net without Unmatched = net of the matched rows", Kind::amount, matched_rows.net,
       zip_totals_matched.net},
      {"Zip Totals Unmatched gross = " +
           worded("Unmatched sheet gross", "gross of the unmatched rows" + not_listed),
       Kind::amount, unmatched_sheet.gross, zip_totals_unmatched.gross},
      {"Zip Totals Unmatched net = " +
           worded("Unmatched sheet net", "net of the unmatched rows" + not_listed),
       Kind::amount, unmatched_sheet.net, zip_totals_unmatched.net},
      {"Zip Totals Unmatched transaction count = " +
           worded("Unmatched sheet rows", "unmatched rows" + not_listed),
       Kind::count, count_of(unmatched_sheet.rows), count_of(zip_totals_unmatched.rows)},
  };

  const Apportionment& apportionment = result.apportionment;
  // Without apportionment the eleven checks above are the whole list.
  if (!apportionment.enabled) return totals;
  Money detail_net;
  for (const auto& d : apportionment.detail) detail_net += d.net;
  Money zip_totals_net = zip_totals_matched.net + zip_totals_unmatched.net;
  // A missing summary row counts as zero, so the check fails unless the expected net is zero as
  // well.
  const ApportionmentSummaryRow* total_row = summary_row(apportionment, "Total Net");
  totals.push_back({"Apportionment Total Net = net of every Zip Totals row", Kind::amount,
                    zip_totals_net, total_row ? total_row->net : Money()});
  totals.push_back({"Apportionment detail rows' net = net of every Zip Totals row", Kind::amount,
                    zip_totals_net, detail_net});
  // The index c is both the position in APPORTIONMENT_CATEGORIES and the bit tested in each detail
  // row, so the two orders must agree. A row can carry several bits and then counts in full for
  // each of those categories, so the category nets need not add up to the total.
  for (std::size_t c = 0; c < APPORTIONMENT_CATEGORIES.size(); ++c) {
    const std::string category(APPORTIONMENT_CATEGORIES[c]);
    Money inside;
    for (const auto& d : apportionment.detail) {
      if (d.categories.test(c)) inside += d.net;
    }
    const ApportionmentSummaryRow* row = summary_row(apportionment, category);
    totals.push_back({category + " net = net of its ZIPs' detail rows", Kind::amount, inside,
                      row ? row->net : Money()});
    // The share is computed again from the detail rows, not from the summary's net, so a wrong
    // total shows up here even when the category's net is right.
    totals.push_back({category + " % of Total Net = its ZIPs' net over the detail rows' net",
                      Kind::share, percent_of_total(inside, detail_net),
                      row ? row->percent : Money()});
  }
  return totals;
}

// Passing checks are left out, so an empty result means that every control total agreed.
std::vector<PreflightIssue> audit_mismatches(const std::vector<ControlTotal>& totals) {
  std::vector<PreflightIssue> issues;
  for (const ControlTotal& total : totals) {
    if (total.ok()) continue;
    issues.push_back(issue("warning", "Audit mismatch",
                           total.check + ": expected " + figure_text(total.kind, total.expected) +
                               ", actual " + figure_text(total.kind, total.actual) + "."));
  }
  return issues;
}

// One pass over the diagnostics rows finds duplicates, the date range and the rows per month and
// per year. The report year can be settled only after that pass, and the list of months is built
// from it.
MonthlyCoverage monthly_coverage(const CorrelationResult& result) {
  using namespace std::chrono;
  const Table& table = *result.transactions;
  const CorrelationMetadata& m = result.metadata;
  const AmountColumns at = amount_columns(result);
  // Absent both when the role has no header and when the table has no column of that name.
  const auto column = [&](ColumnRole role) -> std::optional<std::size_t> {
    const std::optional<std::string>& header = m.columns.header(role);
    if (!header) return std::nullopt;
    return table.find_column(*header);
  };
  const std::optional<std::size_t> date_column = column(ColumnRole::transaction_date);
  const std::optional<std::size_t> name_column = column(ColumnRole::transaction_name);
  const std::optional<std::size_t> type_column = column(ColumnRole::transaction_type);
  // A missing column reads as an empty cell, so the duplicate key still has five parts and the
  // rows are compared on the columns that exist.
  const auto cell = [&](std::size_t row, std::optional<std::size_t> c) {
    return c ? table.cell(row, *c) : std::string_view();
  };

  MonthlyCoverage coverage;
  coverage.has_date_column = date_column.has_value();

  // Exact duplicates: the five cells joined with a separator no cleaned cell holds.
  std::unordered_map<std::string, std::size_t> first_row_of;
  // Declared outside the loop so that its storage is reused from row to row.
  std::string key;
  std::map<year_month, MonthCoverage> by_month;
  std::map<year, std::size_t> rows_by_year;
  for (const DiagnosticsRow& d : result.diagnostics) {
    const std::size_t row = d.row;
    key.clear();
    for (std::string_view part :
         {cell(row, date_column), cell(row, name_column), table.cell(row, at.gross),
          table.cell(row, at.net), cell(row, type_column)}) {
      // The separator after each part keeps cell boundaries in the key: "ab" then "c" differs from
      // "a" then "bc".
      key.append(part).push_back('\0');
    }
    // emplace leaves an existing entry alone, so later copies all point to the first one. If
    // source rows 5, 9 and 12 are equal, the pairs are (9, 5) and (12, 5) and the count is 2.
    const auto [it, first] = first_row_of.emplace(key, d.source_row(table));
    if (!first) {
      // Only the list is capped; the count goes on, and the sheet uses the gap between them to say
      // how many are not listed.
      if (coverage.duplicates.size() < AUDIT_LISTED_ROWS) {
        coverage.duplicates.emplace_back(d.source_row(table), it->second);
      }
      ++coverage.duplicate_count;
    }

    // Comes after the duplicate check, so duplicates are still found in a report without dates.
    if (!date_column) continue;
    const std::optional<year_month_day> date = parse_date_value(cell(row, date_column));
    if (!date) {
      if (coverage.unreadable_date_rows.size() < AUDIT_LISTED_ROWS) {
        coverage.unreadable_date_rows.push_back(d.source_row(table));
      }
      ++coverage.unreadable_date_count;
      // An unreadable date belongs to no month, so such a row is missing from the monthly figures
      // and appears only in this count.
      continue;
    }
    if (!coverage.first_date || *date < *coverage.first_date) coverage.first_date = date;
    if (!coverage.last_date || *date > *coverage.last_date) coverage.last_date = date;
    // Skipped payout rows count here too, so they have a say in which year becomes the report
    // year.
    ++rows_by_year[date->year()];
    MonthCoverage& month = by_month[date->year() / date->month()];
    ++month.rows;
    // The amounts the report counts: a skipped payout row is counted, not summed.
    if (d.status != MatchStatus::skipped_payout) {
      const Amounts amounts = row_amounts(table, at, row);
      month.gross += amounts.gross;
      month.net += amounts.net;
    }
    if (d.status == MatchStatus::matched) ++month.matched_rows;
    if (d.status == MatchStatus::unmatched) ++month.unmatched_rows;
    if (d.status == MatchStatus::skipped_payout) ++month.skipped_payout_rows;
  }
  // Empty when there is no date column or no date could be read. Past this point at least one year
  // was counted, so report_year has a value when it is dereferenced below.
  if (by_month.empty()) return coverage;

  std::size_t most = 0;
  // The map runs from the earliest year to the latest, which the strict comparison relies on: with
  // 40 rows in 2023 and 40 in 2024, 2023 is kept.
  for (const auto& [y, count] : rows_by_year) {
    if (count > most) {  // strictly more, so the earliest of equals stays
      most = count;
      coverage.report_year = y;
    }
  }
  const year report_year = *coverage.report_year;
  // The range covers the whole report year and stretches to any month with rows outside it. With
  // rows from November 2023 to March 2024 and report year 2024, it runs from November 2023 to
  // December 2024, 14 months.
  const year_month first = std::min(by_month.begin()->first, report_year / January);
  const year_month last = std::max(by_month.rbegin()->first, report_year / December);
  for (year_month month = first; month <= last; month += months(1)) {
    MonthCoverage row;
    // A month without rows keeps the zero defaults, so gaps appear in the list instead of being
    // passed over.
    if (const auto found = by_month.find(month); found != by_month.end()) row = found->second;
    // Must be set for every row: entries in by_month are filled without their month, and a new
    // MonthCoverage has none either.
    row.month = month;
    // Tested first, so an empty month outside the report year is flagged "no transactions" and not
    // as outside the year.
    if (row.rows == 0) {
      row.flag = "no transactions";
    } else if (month.year() != report_year) {
      row.flag = "outside the report year";
    }
    coverage.months.push_back(std::move(row));
  }
  return coverage;
}

std::vector<ColumnRoleSource> column_role_sources(const CorrelationMetadata& metadata) {
  std::vector<ColumnRoleSource> sources;
  for (const ColumnRoleDefinition& definition : COLUMN_ROLES) {
    const ColumnChoice& choice = metadata.columns[definition.role];
    ColumnRoleSource source{std::string(definition.label), choice.header.value_or("(none)"), ""};
    // A choice without a header is treated as none whatever source it records, so "(none)" never
    // comes with an explanation of how it was found.
    switch (choice.header ? choice.source : ColumnSource::none) {
      case ColumnSource::none:
        break;
      case ColumnSource::option:
        source.how = "named on the command line (--" + std::string(choice.option) + ")";
        break;
      case ColumnSource::alias:
        source.how = "found by alias '" + std::string(choice.alias) + "'";
        break;
      case ColumnSource::between_state_and_phone:
        source.how = "found between the state and phone columns";
        break;
    }
    sources.push_back(std::move(source));
  }
  return sources;
}

// The month table comes first, then the counts, then the lists of rows, with an empty row between
// blocks. A list appears only if its count is above zero, while the duplicate count is shown even
// when it is zero.
std::vector<SheetRow> monthly_coverage_rows(const MonthlyCoverage& coverage) {
  std::vector<SheetRow> rows;
  rows.push_back({text("Month"), text("Rows"), text("Gross"), text("Net"), text("Matched Rows"),
                  text("Unmatched Rows"), text("Skipped Payout Rows"), text("Flag")});
  for (const MonthCoverage& month : coverage.months) {
    rows.push_back({text(month_text(month.month)), whole(month.rows), amount(month.gross),
                    amount(month.net), whole(month.matched_rows), whole(month.unmatched_rows),
                    whole(month.skipped_payout_rows), text(month.flag)});
  }
  rows.emplace_back();
  if (!coverage.has_date_column) rows.push_back({text("No transaction date column was found.")});
  rows.push_back({text("Exact duplicate rows"), whole(coverage.duplicate_count)});
  if (coverage.has_date_column) {
    rows.push_back({text("Rows whose date cannot be read"), whole(coverage.unreadable_date_count)});
  }
  // Adds a closing line when the list was cut short: 1200 counted and 1000 listed gives "and 200
  // more".
  const auto more = [&](std::size_t total, std::size_t listed) {
    if (total > listed) {
      rows.push_back({text("and " + std::to_string(total - listed) + " more")});
    }
  };
  if (coverage.duplicate_count > 0) {
    rows.emplace_back();
    rows.push_back({text("Duplicate Row"), text("Same As Row")});
    for (const auto& [row, first] : coverage.duplicates) rows.push_back({whole(row), whole(first)});
    more(coverage.duplicate_count, coverage.duplicates.size());
  }
  if (coverage.unreadable_date_count > 0) {
    rows.emplace_back();
    rows.push_back({text("Row With Unreadable Date")});
    for (std::size_t row : coverage.unreadable_date_rows) rows.push_back({whole(row)});
    more(coverage.unreadable_date_count, coverage.unreadable_date_rows.size());
  }
  return rows;
}

// The formulas point at fixed rows and columns of this same sheet, so its layout is part of the
// calculation. Adding, removing or moving a row or column here means changing TABLE_HEADER_ROW,
// the ranges or the column letters with it.
std::vector<SheetRow> apportionment_worksheet_rows(const Apportionment& apportionment) {
  const std::size_t categories = APPORTIONMENT_CATEGORIES.size();
  // One heading row, one row per category, one note row, then the table header. With four
  // categories, for example, those are rows 1, 2 to 5, 6 and 7, and the detail starts at row 8.
  constexpr std::size_t TABLE_HEADER_ROW = 3 + APPORTIONMENT_CATEGORIES.size();  // one-based
  const std::size_t first = TABLE_HEADER_ROW + 1;
  // Without detail rows, first + 0 - 1 would end the range above its start; max makes it a single
  // blank row, which sums to zero.
  const std::size_t last = std::max(first, first + apportionment.detail.size() - 1);
  // Absolute references to one column of the detail table, such as $B$8:$B$17 for ten rows
  // starting at row 8.
  const auto range = [&](char column) {
    return "$" + std::string(1, column) + "$" + std::to_string(first) + ":$" +
           std::string(1, column) + "$" + std::to_string(last);
  };

  std::vector<SheetRow> rows;
  rows.push_back(
      {text("Category"), text("Net Income Inside"), text("Total Net Income"), text("Share (%)")});
  const std::string total_formula = "SUM(" + range('B') + ")";
  for (std::size_t c = 0; c < categories; ++c) {
    const std::string category(APPORTIONMENT_CATEGORIES[c]);
    const ApportionmentSummaryRow* summary = summary_row(apportionment, category);
    const Money net = summary ? summary->net : Money();
    const Money share = summary ? summary->percent : Money();
    // The one-based number of the row about to be added. The heading is already in place, so the
    // first category gets 2, and the share formula refers to its own B and C cells.
    const std::string row = std::to_string(rows.size() + 1);
    // Columns A and B hold the ZIP and its net, so category flags start at C. A single letter
    // reaches Z, which allows 24 categories.
    const char column = static_cast<char>('C' + c);
    // Each formula is paired with the report's own figure. The share is stored as a fraction while
    // the formula yields percent, hence the factor 100: 0.25 becomes 25. The IF avoids dividing by
    // a total of zero.
    rows.push_back(
        {text(category),
         Formula{"SUMIF(" + range(column) + ",\"Yes\"," + range('B') + ")", money_to_number(net)},
         Formula{total_formula, money_to_number(apportionment.total_net)},
         Formula{"IF(C" + row + "=0,0,B" + row + "/C" + row + "*100)",
                 (share * Money::from_integer(100)).to_double()}});
  }
  rows.push_back(
      {text("Mark a ZIP's categories with Yes below, or clear them, and the shares "
            "above follow.")});
  SheetRow header{text("ZIP Code or Bucket"), text("Net Income")};
  // The headings follow the category order, which must match the letters used in the SUMIF
  // formulas and the order of the flags below.
  for (std::string_view category : APPORTIONMENT_CATEGORIES) header.push_back(text(category));
  rows.push_back(std::move(header));
  for (const auto& d : apportionment.detail) {
    // The exact figure, not rounded to cents, so that the sums above come to the report's.
    SheetRow row{text(d.zip_code), CellValue(d.net.to_double())};
    for (std::size_t c = 0; c < categories; ++c) {
      // SUMIF counts only cells holding "Yes", so a category that does not apply is left blank for
      // the user to fill in.
      row.push_back(d.categories.test(c) ? text("Yes") : CellValue());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

std::vector<SheetRow> audit_sheet_rows(const CorrelationResult& result, const AuditSources& sources,
                                       const MonthlyCoverage& coverage,
                                       const std::vector<ControlTotal>& totals) {
  std::vector<SheetRow> rows;
  rows.push_back({text("Inputs")});
  rows.push_back({text("File"), text("Path"), text("Size (bytes)"), text("Modified (UTC)"),
                  text("SHA-256"), text("Rows Read"), text("First Date"), text("Last Date")});
  for (const AuditedFile& file : sources.files) {
    SheetRow row{text(file.label), text(file.path)};
    // A file without a fingerprint gets "(not found)" in the size column and nothing after it.
    if (!file.fingerprint) {
      row.push_back(text("(not found)"));
      rows.push_back(std::move(row));
      continue;
    }
    row.insert(row.end(), {whole(file.fingerprint->size), text(file.fingerprint->modified_utc),
                           text(file.fingerprint->sha256), whole(file.rows_read)});
    // The date range comes from the transactions, so only their file gets one. It is recognised by
    // this exact label, which whoever fills in AuditSources must use.
    if (file.label == "Transaction report") {
      row.push_back(text(coverage.first_date ? iso_date(*coverage.first_date) : "(none)"));
      row.push_back(text(coverage.last_date ? iso_date(*coverage.last_date) : "(none)"));
    }
    rows.push_back(std::move(row));
  }

  rows.emplace_back();
  rows.push_back({text("Settings")});
  rows.push_back({text("Setting"), text("Value"), text("How Chosen")});
  rows.push_back({text("Output mode"), text(result.metadata.output_mode)});
  rows.push_back({text("Diagnostics"), text(result.metadata.diagnostics_enabled ? "on" : "off")});
  for (const ColumnRoleSource& source : column_role_sources(result.metadata)) {
    rows.push_back({text(source.role), text(source.header), text(source.how)});
  }

  rows.emplace_back();
  rows.push_back({text("Program")});
  rows.push_back({text("Name"), text(sources.program)});
  rows.push_back({text("Version"), text(sources.version)});

  rows.emplace_back();
  rows.push_back({text("Control Totals")});
  rows.push_back(
      {text("Check"), text("Expected"), text("Actual"), text("Difference"), text("Status")});
  for (const ControlTotal& total : totals) {
    // The difference is expected minus actual, so a positive figure means the report shows too
    // little.
    rows.push_back({text(total.check), figure_cell(total.kind, total.expected),
                    figure_cell(total.kind, total.actual),
                    difference_cell(total.kind, total.expected - total.actual),
                    text(total.ok() ? "OK" : "MISMATCH")});
  }

  const Apportionment& apportionment = result.apportionment;
  if (!apportionment.enabled) return rows;
  // The lower bound is the report's own Trimet figure; the upper one also takes in the clients of
  // ZIPs that are only partly inside the district.
  const TrimetBounds bounds = trimet_bounds_of(apportionment, sources.trimet_partial_zips);
  const Money& at_least = bounds.at_least;
  const Money& partial = bounds.partial;
  const Money& at_most = bounds.at_most;
  std::vector<SheetRow> partial_rows;
  // partial_rows holds indexes into apportionment.detail, so the bounds must be computed from this
  // same apportionment. The rows are collected now and written below the summary.
  for (const std::size_t i : bounds.partial_rows) {
    const ApportionmentDetailRow& d = apportionment.detail[i];
    partial_rows.push_back({text(d.zip_code), amount(d.net)});
  }
  // All three percentages divide by the report's total net, which makes them directly comparable.
  const auto share = [&](const Money& net) {
    return text(format_percent(percent_of_total(net, apportionment.total_net)));
  };
  rows.emplace_back();
  rows.push_back({text("Trimet Bounds")});
  rows.push_back({text("Measure"), text("Net Income"), text("% of Total Net")});
  rows.push_back(
      {text("Trimet, at least (the report's figure)"), amount(at_least), share(at_least)});
  rows.push_back(
      {text("Clients in ZIPs partly inside the district"), amount(partial), share(partial)});
  rows.push_back({text("Trimet, at most (with those clients)"), amount(at_most), share(at_most)});
  // The list is left out, heading included, when no detail row lies in a partly covered ZIP.
  if (!partial_rows.empty()) {
    rows.emplace_back();
    rows.push_back({text("ZIP Partly Inside"), text("Net Income")});
    rows.insert(rows.end(), partial_rows.begin(), partial_rows.end());
  }
  return rows;
}

}  // namespace

Audit build_audit(const CorrelationResult& result, const AuditSources& sources) {
  // Computed once and used for both the sheet and the warnings, so each MISMATCH on the sheet has
  // its warning.
  const std::vector<ControlTotal> totals = control_totals(result);
  const MonthlyCoverage coverage = monthly_coverage(result);
  Audit audit;
  audit.sheets.push_back({"Audit", audit_sheet_rows(result, sources, coverage, totals)});
  audit.sheets.push_back({"Monthly Coverage", monthly_coverage_rows(coverage)});
  if (result.apportionment.enabled) {
    audit.sheets.push_back(
        {"Apportionment Worksheet", apportionment_worksheet_rows(result.apportionment)});
  }
  audit.mismatches = audit_mismatches(totals);
  return audit;
}

// applied.rows runs parallel to applied.file.decisions: entry i is the number of transaction rows
// decision i touched, so both must have the same length. A count of zero is reported as "unused".
Sheet decisions_audit_sheet(const DecisionsApplied& applied) {
  Sheet sheet{"Decisions", {}};
  sheet.rows.push_back({text("Decisions File Row"), text("Decision"), text("Transaction Name"),
                        text("Client"), text("Zip"), text("Transaction Rows"), text("Status")});
  for (std::size_t i = 0; i < applied.file.decisions.size(); ++i) {
    const Decision& d = applied.file.decisions[i];
    sheet.rows.push_back({whole(d.source_row), text(decision_word(d.kind)),
                          text(d.transaction_name), text(d.client), text(d.zip),
                          whole(applied.rows[i]), text(applied.rows[i] ? "applied" : "unused")});
  }
  return sheet;
}

}  // namespace ledgerloom
