/*
 * Checks the findings that a report run makes before its results are relied on, along with the
 * duplicate-name and date-range functions and the local date. Tests of the whole set start from
 * CheckRun, whose inputs give no findings, and change just the values a check looks at. The
 * findings are then flattened by describe into one text, so severity, wording and order are
 * compared together. The current date is passed in as TODAY, so only the last test depends on the
 * clock. Cases sit on both sides of the limits: 10 percent unmatched, five names shown, more than
 * five dates, 330 days.
 */
#include "engine/report/preflight.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/testing/test_support.h"

namespace ledgerloom {
namespace {

using test_support::make_table;

using std::chrono::year_month_day;
using namespace std::chrono_literals;

// The parse result is dereferenced unchecked, so the text must be a valid decimal.
Money m(std::string_view text) { return *Money::from_decimal_text(text); }

// Makes a table with the single column "Date" and one row per cell; an empty list gives a header
// without rows. Used as a run's transactions, it leaves them without a "Client" column.
Table dates(const std::vector<std::string>& cells) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& cell : cells) rows.push_back({cell});
  return make_table({"Date"}, rows);
}

// Makes 2025 the current year for these tests, so dates in 2024 count as the full prior year and
// dates in 2025 raise the year-to-date warning.
constexpr year_month_day TODAY{2025y, std::chrono::June, 15d};

// Writes one line per finding in the order given. No findings give an empty text, which is what
// the clean cases compare with.
std::string describe(const std::vector<PreflightIssue>& issues) {
  std::string out;
  for (const PreflightIssue& found : issues) {
    out += "[" + found.severity + "] " + found.title + ": " + found.detail + "\n";
  }
  return out;
}

// Inputs of a clean run: every transaction matched, ZIPs fine, a full prior year of dates.
struct CheckRun {
  Table clients = make_table({"Name", "Zip"}, {{"Ann Lee", "97201"}, {"Bo Chan", "97202"}});
  // The two dates lie in the year before TODAY, and two are too few for the check of short ranges.
  Table transactions =
      make_table({"Client", "Date"}, {{"Ann Lee", "2024-01-02"}, {"Bo Chan", "2024-12-30"}});
  std::set<std::string> missing_zips;
  // This net of 400 is the denominator of the unmatched share by net: an unmatched net of 1 gives
  // 1 / 400 = 0.25%.
  std::vector<ZipTotal> zip_totals = {ZipTotal{.zip_code = "97201", .net = m("400")}};

  // The counts are fixed here and not worked out from the tables. A test that replaces a table
  // must therefore also set the counts it wants on the returned inputs.
  PreflightInputs inputs() const {
    return PreflightInputs{.client_rows = clients,
                           .transaction_rows = transactions,
                           .client_name_column = "Name",
                           .zip_column = "Zip",
                           .transaction_name_column = "Client",
                           .transaction_date_column = "Date",
                           .total_transaction_rows = 2,
                           .matched_count = 2,
                           .unmatched_count = 0,
                           .unmatched_net = Money(),
                           .zip_totals = zip_totals,
                           .skipped_negative_count = 0,
                           .negative_non_payout_count = 0,
                           .missing_zip_clients = missing_zips};
  }
};

TEST(BuildPreflightIssues, ACleanRunHasNoFindings) {
  const CheckRun run;
  EXPECT_EQ(describe(build_preflight_issues(run.inputs(), TODAY)), "");
}

// Either share is enough for the warning, and the limit itself counts as high. Below it on both
// shares, unmatched rows give only the info finding.
TEST(BuildPreflightIssues, UnmatchedLevelIsAWarningFromTenPercentByCountOrNet) {
  struct Case {
    std::size_t matched;
    std::size_t unmatched;
    std::string_view unmatched_net;
    std::string_view total_net;  // over the ZIP totals, "Unmatched" included
    std::string expected;
  };
  // The warning for `of` ("1 of 10") with its shares by count and by net, in percent.
  const auto high = [](std::string_view of, std::string_view by_count, std::string_view by_net) {
    // The shares are passed as finished text with two decimals, so the cases also fix how they are
    // rounded and printed.
    return "[warning] High unmatched transaction level: " + std::string(of) +
           " non-payout transactions are unmatched (" + std::string(by_count) + "% by count, " +
           std::string(by_net) +
           "% by net). This often means the client export is missing inactive or former "
           "clients.\n";
  };
  // The count in this text is fixed at 1, so only cases with one unmatched row can expect it.
  const std::string some =
      "[info] Some transactions are unmatched: 1 transaction(s) could not be assigned to a "
      "client record.\n";
  // By count, 1 of 10 is exactly 10% and warns, while 1 of 11 is about 9.09% and does not. By net,
  // signs are dropped: -50 of 400 and 50 of -400 both give 12.50%. A total net of 0 gives a share
  // of 0.00% instead of a division by zero, and there the count share of 50% raises the warning.
  const Case cases[] = {
      {9, 1, "1", "1000", high("1 of 10", "10.00", "0.10")},
      {10, 1, "1", "1000", some},
      {99, 1, "-50", "400", high("1 of 100", "1.00", "12.50")},
      {99, 1, "50", "-400", high("1 of 100", "1.00", "12.50")},
      {99, 1, "10", "100", high("1 of 100", "1.00", "10.00")},  // exactly 0.10 by net
      {99, 1, "9.99", "100", some},
      // Matched nets negative: the net share exceeds 1.
      {3, 1, "-300", "-200", high("1 of 4", "25.00", "150.00")},
      {1, 1, "5", "0", high("1 of 2", "50.00", "0.00")},
      {20, 0, "900", "1000", ""},  // no unmatched transactions, no finding
  };
  for (const Case& c : cases) {
    CheckRun run;
    // The total net is the sum over the ZIP totals, so a single entry is enough to set it.
    run.zip_totals = {ZipTotal{.zip_code = "Unmatched", .net = m(c.total_net)}};
    PreflightInputs inputs = run.inputs();
    // The rows of a case are its matched and unmatched ones only; no payout is skipped, so the
    // total is their sum.
    inputs.total_transaction_rows = c.matched + c.unmatched;
    inputs.matched_count = c.matched;
    inputs.unmatched_count = c.unmatched;
    inputs.unmatched_net = m(c.unmatched_net);
    EXPECT_EQ(describe(build_preflight_issues(inputs, TODAY)), c.expected)
        << c.unmatched << " of " << c.matched + c.unmatched << ", net " << c.unmatched_net << " of "
        << c.total_net;
  }
}

// Sets off seven findings in one run to fix their sequence. They follow the order of the checks
// and not their severity: the info about skipped payouts stands between two warnings.
TEST(BuildPreflightIssues, MakesTheChecksInOrder) {
  CheckRun run;
  // The names differ only in case, and a blank ZIP differs from 97201, so this is one duplicate
  // name, reported in the spelling of its first row.
  run.clients = make_table({"Name", "Zip"}, {{"Ann Lee", "97201"}, {"ann lee", ""}});
  // The message gives only how many names the set holds, here 2.
  run.missing_zips = {"Ann Lee", "Bo Chan"};
  // Both dates are in the year of TODAY, which gives the last warning. With only two dates no
  // finding about a short range follows it.
  run.transactions = dates({"2025-03-01", "2025-03-02"});
  PreflightInputs inputs = run.inputs();
  inputs.transaction_name_column.reset();
  // 2 unmatched of 20 rows is exactly 10.00%, enough for the warning even though the net share is
  // only 0.25%.
  inputs.total_transaction_rows = 20;
  inputs.matched_count = 18;
  inputs.unmatched_count = 2;
  inputs.unmatched_net = m("1");
  // The two negative counts differ, 4 and 3, so a mix-up between the kept rows and the skipped
  // payouts would show in the text.
  inputs.negative_non_payout_count = 4;
  inputs.skipped_negative_count = 3;
  EXPECT_EQ(describe(build_preflight_issues(inputs, TODAY)),
            "[warning] No transaction name column found: Matching can only use client IDs or "
            "descriptions, so unmatched results may be higher than expected.\n"
            "[warning] High unmatched transaction level: 2 of 20 non-payout transactions are "
            "unmatched (10.00% by count, 0.25% by net). This often means the client export is "
            "missing inactive or former clients.\n"
            "[warning] Client ZIP cleanup needed: 2 matched client(s) have blank, missing, or "
            "non-numeric ZIP codes.\n"
            "[warning] Duplicate client names with different ZIPs: These names appear more than "
            "once with different ZIP codes: Ann Lee. That can make name-only matching "
            "ambiguous.\n"
            "[warning] Negative non-payout rows found: 4 row(s) have negative gross or net "
            "values but are not marked as payout. They were kept in the report.\n"
            "[info] Negative payout rows skipped: 3 payout row(s) with negative gross or net "
            "values were excluded.\n"
            "[warning] Date range looks current-year/YTD: Transactions run from 2025-03-01 to "
            "2025-03-02. If this report is for last year's taxes, confirm that the transaction "
            "export is for the full prior year.\n");
}

// When the skipped payouts make up the whole input, the run ends with a warning of its own, placed
// after the date findings.
TEST(BuildPreflightIssues, OnlyNegativePayoutsLeaveNothingReportable) {
  CheckRun run;
  // Six dates are the fewest that let the short-range check speak. Both ends count, so 1 May to 6
  // May is 6 days.
  run.transactions =
      dates({"2024-05-01", "2024-05-02", "2024-05-03", "2024-05-04", "2024-05-05", "2024-05-06"});
  run.zip_totals.clear();
  PreflightInputs inputs = run.inputs();
  inputs.total_transaction_rows = 6;
  inputs.matched_count = 0;
  inputs.skipped_negative_count = 6;
  EXPECT_EQ(describe(build_preflight_issues(inputs, TODAY)),
            "[info] Negative payout rows skipped: 6 payout row(s) with negative gross or net "
            "values were excluded.\n"
            "[info] Transaction date range is shorter than a full year: The parsed transaction "
            "dates cover 6 day(s), from 2024-05-01 to 2024-05-06.\n"
            "[warning] No reportable transaction rows: Every transaction row was excluded or "
            "failed to produce a reportable amount.\n");

  // The table keeps its six rows, so the date finding stays. Whether the report is empty is judged
  // by this count and not by the table.
  inputs.total_transaction_rows = 0;  // an empty report is not flagged as all excluded
  inputs.skipped_negative_count = 0;
  EXPECT_EQ(describe(build_preflight_issues(inputs, TODAY)),
            "[info] Transaction date range is shorter than a full year: The parsed transaction "
            "dates cover 6 day(s), from 2024-05-01 to 2024-05-06.\n");
}

// Names are compared in a normalised form that ignores case and punctuation, and ZIPs after
// normalising too. A blank ZIP counts as a value of its own, so a name with 97201 and a blank is
// reported, but one with a blank and a space is not.
TEST(DuplicateClientNames, ReportsNamesWithMoreThanOneZip) {
  struct Case {
    std::vector<std::vector<std::string>> rows;  // name, zip
    std::vector<std::string> expected;
  };
  // The case with "Zed" and "amy" fixes the order of the result: alphabetical without regard to
  // case. Order of appearance or plain byte order would both put "Zed" first.
  const Case cases[] = {
      {{{"Ann Lee", "97201"}, {"Ann Lee", ""}}, {"Ann Lee"}},
      {{{"Ann Lee", "97201"}, {"Ann Lee", "97201"}}, {}},
      {{{"Ann Lee", "97201"}, {"Ann Lee", "97201-1234"}}, {}},  // the same ZIP once normalised
      {{{"Ann Lee", ""}, {"Ann Lee", " "}}, {}},
      {{{"O'Brien & Sons", "97201"}, {"o brien sons", "97202"}}, {"O'Brien & Sons"}},
      {{{"Zed", "1"}, {"amy", "1"}, {"Zed", "2"}, {"amy", "2"}, {"Mo", "3"}}, {"amy", "Zed"}},
      {{{"", "97201"}, {"!!", "97202"}, {" ", ""}}, {}},  // names that normalise to nothing
      // The first row's spelling stands for its name; a third ZIP late in the list counts.
      {{{"ANN lee", "1"}, {"Bo", "1"}, {"Ann Lee", "1"}, {"Bo", "1"}, {"ann-lee", "2"}},
       {"ANN lee"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(duplicate_client_names_with_different_zips(make_table({"Name", "Zip"}, c.rows),
                                                         "Name", "Zip"),
              c.expected)
        << c.rows.front().front();
  }
  // Absent columns read as empty cells.
  EXPECT_EQ(duplicate_client_names_with_different_zips(make_table({"Name"}, {{"Ann"}, {"Ann"}}),
                                                       "Name", "Zip"),
            std::vector<std::string>{});
}

// The limit applies to the names shown, not to those found: 8 names give five and "plus 3 more",
// and exactly 5 give no suffix.
TEST(BuildPreflightIssues, ShowsFiveDuplicateNamesAndCountsTheRest) {
  const auto detail_for = [](std::size_t names) {
    CheckRun run;
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < names; ++i) {
      // One capital letter per name keeps the names distinct after normalising; this works for up
      // to 26 names.
      const std::string name = std::string("Client ") + static_cast<char>('A' + i);
      // Two rows with different ZIPs make each name exactly one duplicate.
      rows.push_back({name, "97201"});
      rows.push_back({name, "97202"});
    }
    run.clients = make_table({"Name", "Zip"}, rows);
    return describe(build_preflight_issues(run.inputs(), TODAY));
  };
  const std::string head =
      "[warning] Duplicate client names with different ZIPs: These names appear more than once "
      "with different ZIP codes: ";
  const std::string tail = ". That can make name-only matching ambiguous.\n";
  EXPECT_EQ(detail_for(5), head + "Client A, Client B, Client C, Client D, Client E" + tail);
  EXPECT_EQ(detail_for(6),
            head + "Client A, Client B, Client C, Client D, Client E, plus 1 more" + tail);
  EXPECT_EQ(detail_for(8),
            head + "Client A, Client B, Client C, Client D, Client E, plus 3 more" + tail);
}

// The current-year warning goes by the last date alone. The short-range info needs more than five
// dates that parse and a span under 330 days, counted with both ends. The two are independent, so
// one table can give both, the warning first.
TEST(DateRangeIssues, FlagsCurrentYearAndShortRanges) {
  const std::string current_year = "[warning] Date range looks current-year/YTD: ";
  const std::string current_year_tail =
      ". If this report is for last year's taxes, confirm that the transaction export is for "
      "the full prior year.\n";
  const std::string short_range =
      "[info] Transaction date range is shorter than a full year: The parsed transaction dates "
      "cover ";
  struct Case {
    std::vector<std::string> cells;
    std::string expected;
  };
  // 2024 is a leap year, so 25 November is its day 330 and 24 November its day 329. Cells may come
  // in any order and in either date format, and the messages print year-month-day. A repeated date
  // counts each time: six times 1 June is enough dates and a range of 1 day. A table without rows
  // gets the same warning as one whose cells cannot be read.
  const Case cases[] = {
      {{"2024-01-01", "2024-03-15", "2024-07-04", "2024-09-09", "2024-11-11", "2024-12-31"}, ""},
      {{"2025-01-03", "2025-02-01", "2025-03-01"},
       current_year + "Transactions run from 2025-01-03 to 2025-03-01" + current_year_tail},
      {{"12/15/2024", "2025-01-10"},  // only the end lies in this year
       current_year + "Transactions run from 2024-12-15 to 2025-01-10" + current_year_tail},
      {{"2024-03-01", "2024-03-09", "2024-03-31", "2024-03-02", "2024-03-20", "2024-03-05"},
       short_range + "31 day(s), from 2024-03-01 to 2024-03-31.\n"},
      {{"2024-03-01", "2024-03-09", "2024-03-31", "2024-03-02", "2024-03-20"}, ""},
      {{"2024-03-01", "soon", "2024-03-31", "", "2024-03-20", "n/a", "2024-03-09", "2024-03-02"},
       ""},  // five dates that parse, however many cells
      {{"2024-01-01", "2024-11-25", "2024-05-01", "2024-05-02", "2024-05-03", "2024-05-04"},
       ""},  // exactly 330 days
      {{"2024-01-01", "2024-11-24", "2024-05-01", "2024-05-02", "2024-05-03", "2024-05-04"},
       short_range + "329 day(s), from 2024-01-01 to 2024-11-24.\n"},
      {{"2024-06-01", "2024-06-01", "2024-06-01", "2024-06-01", "2024-06-01", "2024-06-01"},
       short_range + "1 day(s), from 2024-06-01 to 2024-06-01.\n"},
      {{"2025-05-01", "2025-05-02", "2025-05-03", "2025-05-04", "2025-05-05", "2025-05-06"},
       current_year + "Transactions run from 2025-05-01 to 2025-05-06" + current_year_tail +
           short_range + "6 day(s), from 2025-05-01 to 2025-05-06.\n"},
      {{"later", "", "31/31/2024"},
       "[warning] Transaction dates could not be read: The column 'Date' was found, but no "
       "dates could be parsed from it.\n"},
      {{},
       "[warning] Transaction dates could not be read: The column 'Date' was found, but no "
       "dates could be parsed from it.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(date_range_issues(dates(c.cells), "Date", TODAY)), c.expected)
        << (c.cells.empty() ? "(no rows)" : c.cells.front());
  }
}

// Read in blocks on several threads, the range and the count are those of one pass: the first
// and the last date sit in different blocks, one block holds a single date and another none.
TEST(DateRangeIssues, ThreadsFindTheRangeOnePassFinds) {
  std::vector<std::string> cells;
  for (int i = 0; i < 40000; ++i) {
    // Cells 16384 to 24575 are unreadable except cell 20000. For blocks of 4096 cells, that leaves
    // one block with a single date and the next with none.
    const bool unreadable = (i >= 16384 && i < 24576 && i != 20000) || i % 7 == 0;
    // A readable cell has i % 7 from 1 to 6, so these dates run from March to August, days 10 to
    // 19.
    cells.push_back(
        unreadable ? "soon" : "2023-0" + std::to_string(2 + i % 7) + "-1" + std::to_string(i % 10));
  }
  // The two planted dates lie outside the range of the others, so a lost block or a wrong merge
  // would change the reported ends.
  cells[9000] = "2023-01-31";
  cells[39000] = "2023-11-30";
  const Table table = dates(cells);
  const std::string one = describe(date_range_issues(table, "Date", TODAY));
  // The span is under 330 days, so there is a finding that names the range. Without this check,
  // two empty texts would compare as equal below.
  EXPECT_NE(one.find("from 2023-01-31 to 2023-11-30"), std::string::npos) << one;
  for (const std::size_t threads : {2, 5}) {
    EXPECT_EQ(describe(date_range_issues(table, "Date", TODAY, threads)), one) << threads;
  }
}

// The table does have a "Date" column with a date in the current year, yet no year-to-date warning
// appears: the function uses the column it is given and does not look for one.
TEST(DateRangeIssues, WithoutADateColumnOnlySaysSo) {
  EXPECT_EQ(describe(date_range_issues(dates({"2025-01-01"}), std::nullopt, TODAY)),
            "[info] No transaction date column found: The app could not check whether the report "
            "is YTD, last year, or another date range.\n");
}

// The date is the local one: 26 hours apart, the zones 14 hours ahead of and 12 hours behind UTC
// are on different dates at every moment, one or two days apart.
TEST(LocalToday, IsTheDateInTheLocalTimeZone) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned. The optional keeps an
  // unset TZ apart from an empty one, so each can be restored as it was.
  const std::optional<std::string> original =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  const auto today_in = [](const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    // As a count of days the two dates can be subtracted, also across the end of a month.
    return std::chrono::sys_days(local_today());
  };
  const auto ahead = today_in("UTC-14");  // POSIX signs: west of Greenwich is positive
  const auto behind = today_in("UTC+12");
  // TZ belongs to the whole process, so it is put back before the checks and before other tests
  // run.
  if (original) {
    ::setenv("TZ", original->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  // At 11:00 UTC on the 15th it is 01:00 on the 16th ahead and 23:00 on the 14th behind, 2 days
  // apart. At 13:00 UTC it is the 16th and the 15th, 1 day apart.
  const auto days = (ahead - behind).count();
  EXPECT_GE(days, 1);
  EXPECT_LE(days, 2);
}

}  // namespace
}  // namespace ledgerloom
