/*
 * Tests the audit figures worked out from a correlation result: control totals, monthly coverage,
 * column role sources and the apportionment worksheet. Every test but the worksheet's builds small
 * tables, passes them through `correlate` with the fixed `TODAY` and compares what the audit
 * functions make of the result; the worksheet test starts from ZIP totals of its own. The fault
 * tests change the finished result between `correlate` and the audit step, since figures worked
 * out from the same rows agree until one of them is moved.
 */
#include "engine/report/audit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/testing/test_support.h"

namespace ledgerloom {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using test_support::make_table;
using test_support::TempFolder;

// Passed as the day to every `correlate` call. It lies in 2026 while the transactions date from
// 2025 or just before, and the report year expected below is 2025.
const std::chrono::year_month_day TODAY{year(2026), month(3), day(1)};

// The checks that are not OK, by name.
std::vector<std::string> failing(const std::vector<ControlTotal>& totals) {
  // Names keep the order of `totals`, and the tests compare whole vectors, so an expected list
  // must follow the order in which `control_totals` gives its checks. An empty list means that
  // every check passed.
  std::vector<std::string> names;
  for (const auto& total : totals) {
    if (!total.ok()) names.push_back(total.check);
  }
  return names;
}

// GoogleTest builds a new fixture for each test, so a change one test makes to `args_`, such as
// the zip-only mode, does not reach the next.
class ControlTotals : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first four columns are the categories in index order 0 to 3, the last one the ZIPs only
    // partly inside Trimet. So 97201 lies in all four categories, 97005 in Trimet and Oregon, and
    // 97007 in Oregon and on the partial list.
    args_.apportionment_file =
        folder_.write("lookup.csv",
                      "Portland,Multnomah,Trimet,Oregon,Trimet (partial)\n"
                      "97201,97201,97201,97201,97007\n,,97005,97005,\n,,,97007,\n");
  }

  // Reads `args_` at the time of the call, so a test that wants other options must set them first.
  CorrelationResult run(const Table& clients, const Table& transactions) {
    return correlate(clients, transactions, args_, TODAY);
  }

  TempFolder folder_;
  ReportArgs args_;
};

const Table& sample_clients() {
  // Ann Lee, Cy Dunn and Di Roe each bring a ZIP with a different set of categories. Bo Park has
  // only a city and Ed Fox a ZIP cell without digits, so neither gives a ZIP to total under.
  static const Table clients =
      make_table({"Client Name", "Zip", "City"}, {{"Ann Lee", "97201", ""},
                                                  {"Bo Park", "", "Portland"},
                                                  {"Cy Dunn", "97005", ""},
                                                  {"Di Roe", "97007", ""},
                                                  {"Ed Fox", "N/A", "Salem"}});
  return clients;
}

// Matched in every kind of bucket, unmatched, a skipped payout row, a refund, sub-cent amounts.
const Table& sample_transactions() {
  // Ann Lee's two nets of 97.005 add up to 194.01, while rounding each of them up to a cent first
  // would give 194.02, so the sums have to stay exact. Her two rows are also the same in every
  // cell, and both count.
  static const Table transactions =
      make_table({"Date", "Client Name", "Amount", "Net", "Type"},
                 {{"2025-01-03", "Ann Lee", "100.00", "97.005", "Sale"},
                  {"2025-01-03", "Ann Lee", "100.00", "97.005", "Sale"},
                  {"2025-02-10", "Bo Park", "(50.00)", "-48.50", "Refund"},
                  {"2025-04-01", "Stranger", "20.00", "19.40", "Sale"},
                  {"2025-05-01", "Cy Dunn", "-90.00", "-90.00", "Payout"},
                  {"2025-06-01", "Cy Dunn", "30.10", "29.20", "Sale"},
                  {"2025-07-01", "Di Roe", "12.34", "11.99", "Sale"},
                  {"2025-08-01", "Ed Fox", "1,000.00", "970.00", "Sale"}});
  return transactions;
}

TEST_F(ControlTotals, AreAllOkOnASampleAndOnRandomizedInputs) {
  const CorrelationResult sample = run(sample_clients(), sample_transactions());
  const std::vector<ControlTotal> totals = control_totals(sample);
  EXPECT_EQ(totals.size(), 21u);  // eleven for the sheets, two totals, two per category
  EXPECT_EQ(failing(totals), std::vector<std::string>{});
  EXPECT_TRUE(audit_mismatches(totals).empty());

  // A fixed seed makes the engine give the same numbers on every run, so a failing `run_number`
  // stands for the same table each time.
  std::mt19937 random(20260301);
  // Clients, a stranger, an empty cell and a second spelling of one client. The checks must hold
  // however a row is matched, which is why no expected amounts are needed here.
  const std::vector<std::string> names = {"Ann Lee", "Bo Park", "Cy Dunn", "Di Roe",
                                          "Ed Fox",  "Nobody",  "",        "ann lee"};
  const std::vector<std::string> types = {"Sale", "Payout", "Refund", ""};
  const auto amount = [&] {
    // Ranges from -50000 to 150000, so negative amounts turn up under each type, not just for
    // refunds and payouts.
    const int cents = static_cast<int>(random() % 200001) - 50000;
    std::string text = std::to_string(cents / 100) + "." + std::to_string(std::abs(cents % 100));
    // Integer division loses the sign below one unit: -45 / 100 is 0 and gives "0.45", so the
    // minus is put back. For -145 the quotient -1 already carries it.
    if (cents < 0 && cents > -100) text = "-" + text;
    return text;
  };
  for (int run_number = 0; run_number < 40; ++run_number) {
    std::vector<std::vector<std::string>> rows;
    const std::size_t count = 1 + random() % 60;
    for (std::size_t i = 0; i < count; ++i) {
      // A braced list is evaluated from left to right, so the random draws are taken in a fixed
      // order and the row follows from the seed alone.
      rows.push_back({"2025-0" + std::to_string(1 + random() % 9) + "-15",
                      names[random() % names.size()], amount(), amount(),
                      types[random() % types.size()]});
    }
    const Table transactions = make_table({"Date", "Client Name", "Amount", "Net", "Type"}, rows);
    const CorrelationResult result = run(sample_clients(), transactions);
    EXPECT_EQ(failing(control_totals(result)), std::vector<std::string>{}) << run_number;
  }
}

// With every date readable, the months add up to the report's totals: a skipped payout row is
// counted in its month but, as in the report, not summed.
TEST_F(ControlTotals, MonthlyCoverageAddsUpToTheZipTotals) {
  std::mt19937 random(20261231);
  const std::vector<std::string> names = {"Ann Lee", "Cy Dunn", "Nobody", ""};
  const std::vector<std::string> types = {"Sale", "Payout", "Refund"};
  // The sample goes in first, as the loop below expects a fixed amount at index 0.
  std::vector<Table> inputs = {sample_transactions()};
  for (int run_number = 0; run_number < 20; ++run_number) {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0, count = 1 + random() % 40; i < count; ++i) {
      const int cents = static_cast<int>(random() % 40001) - 20000;
      // Sign, units and both digits of the cents are written one by one, so -1205 becomes "-12.05"
      // and -5 becomes "-0.05".
      const std::string amount = (cents < 0 ? "-" : "") + std::to_string(std::abs(cents) / 100) +
                                 "." + std::to_string(std::abs(cents) % 100 / 10) +
                                 std::to_string(std::abs(cents) % 10);
      // The month is 10, 11 or 12, so each date is readable. A row without a readable date belongs
      // to no month and would leave the monthly sums short of the report's.
      rows.push_back({"2025-" + std::to_string(10 + random() % 3) + "-15",
                      names[random() % names.size()], amount, amount,
                      types[random() % types.size()]});
    }
    inputs.push_back(make_table({"Date", "Client Name", "Amount", "Net", "Type"}, rows));
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    const CorrelationResult result = run(sample_clients(), inputs[i]);
    Money gross, net, report_gross, report_net;
    std::size_t rows = 0, skipped = 0;
    for (const MonthCoverage& month : monthly_coverage(result).months) {
      gross += month.gross;
      net += month.net;
      rows += month.rows;
      skipped += month.skipped_payout_rows;
    }
    // `zip_totals` ends with the Unmatched row, so the rows that matched no client are on this
    // side of the comparison too.
    for (const ZipTotal& total : result.zip_totals) {
      report_gross += total.gross;
      report_net += total.net;
    }
    EXPECT_EQ(gross.to_plain_string(), report_gross.to_plain_string());
    EXPECT_EQ(net.to_plain_string(), report_net.to_plain_string());
    EXPECT_EQ(rows, inputs[i].size());
    EXPECT_EQ(skipped, result.metadata.skipped_negative_count);
    if (i == 0) {
      // 200.00 - 50.00 + 20.00 + 30.10 + 12.34 + 1000.00, with the payout of -90.00 left out. The
      // fixed figure is needed because two sums that are wrong in the same way would still be
      // equal above.
      EXPECT_EQ(gross.to_plain_string(), "1212.44");
    }
  }
}

// Each fault is put into a correct result by the test; the check that guards that figure, and no
// other, must then fail.
TEST_F(ControlTotals, SeeEveryFaultPutIntoTheResult) {
  const Money cent = *Money::from_decimal_text("0.01");
  // One moved figure can break several checks. The net of the Unmatched row is compared with the
  // Unmatched sheet and is also part of two sums over all Zip Totals rows, hence three names. A
  // row taken off the sheet changes gross, net and count, each in two checks, hence six.
  const struct {
    const char* fault;
    std::function<void(CorrelationResult&)> inject;
    // In the order of `control_totals`. Each case must name at least one check, as the loop below
    // reads the first one.
    std::vector<std::string> failing;
  } cases[] = {
      {"a client total's net moves",
       [&](CorrelationResult& r) { r.client_totals[0].net += cent; },
       {"Net of every transaction row = Client Totals + Unmatched sheet + skipped payout rows",
        "Client Totals net = net of the matched rows"}},
      {"a client total loses a transaction",
       [](CorrelationResult& r) { --r.client_totals[0].count; },
       {"Transaction rows = Client Totals + Unmatched sheet + skipped payout rows",
        "Client Totals transaction count = matched rows"}},
      {"a ZIP total's gross moves",
       [&](CorrelationResult& r) { r.zip_totals[0].gross -= cent; },
       {"Zip Totals gross without Unmatched = gross of the matched rows"}},
      {"the Unmatched row's net moves",
       [&](CorrelationResult& r) { r.zip_totals.back().net += cent; },
       {"Zip Totals Unmatched net = Unmatched sheet net",
        "Apportionment Total Net = net of every Zip Totals row",
        "Apportionment detail rows' net = net of every Zip Totals row"}},
      {"an unmatched row goes missing from the sheet",
       [](CorrelationResult& r) { r.unmatched.pop_back(); },
       {"Gross of every transaction row = Client Totals + Unmatched sheet + skipped payout rows",
        "Net of every transaction row = Client Totals + Unmatched sheet + skipped payout rows",
        "Transaction rows = Client Totals + Unmatched sheet + skipped payout rows",
        "Zip Totals Unmatched gross = Unmatched sheet gross",
        "Zip Totals Unmatched net = Unmatched sheet net",
        "Zip Totals Unmatched transaction count = Unmatched sheet rows"}},
      {"the Trimet summary row's net moves",
       [&](CorrelationResult& r) { r.apportionment.summary[2].net += cent; },
       {"Trimet net = net of its ZIPs' detail rows"}},
      {"a detail row leaves Multnomah",
       [](CorrelationResult& r) {
         // Bit 1 is Multnomah, the second category. With the bit gone from every detail row, the
         // sum over its marked rows falls to zero while the summary keeps its old net and
         // percentage, so both Multnomah checks fail.
         for (auto& d : r.apportionment.detail) d.categories.reset(1);
       },
       {"Multnomah net = net of its ZIPs' detail rows",
        "Multnomah % of Total Net = its ZIPs' net over the detail rows' net"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Correlated afresh for each case, so that faults do not pile up from one case to the next.
    CorrelationResult result = run(sample_clients(), sample_transactions());
    // Several faults reach the Unmatched row through `back()`, so its place at the end is made
    // certain before they are put in.
    ASSERT_EQ(result.zip_totals.back().zip_code, "Unmatched");
    c.inject(result);
    const std::vector<ControlTotal> totals = control_totals(result);
    // The function is called here, and the case's field of the same name holds the expected list.
    EXPECT_EQ(failing(totals), c.failing);
    const std::vector<PreflightIssue> mismatches = audit_mismatches(totals);
    // An assertion that stops the test, because the lines after it read the first mismatch.
    ASSERT_EQ(mismatches.size(), c.failing.size());
    EXPECT_EQ(mismatches[0].severity, "warning");
    EXPECT_EQ(mismatches[0].title, "Audit mismatch");
    EXPECT_TRUE(mismatches[0].detail.starts_with(c.failing[0] + ": expected "))
        << mismatches[0].detail;
  }
}

// A zip-only workbook holds neither "Client Totals" nor the "Unmatched" sheet: its checks account
// for the rows by the "Zip Totals" it holds, and name what it does not hold as such.
TEST_F(ControlTotals, AZipOnlyWorkbookIsAccountedForByWhatItHolds) {
  // Has to be set before `run`, which passes the options on to `correlate`.
  args_.output_mode = "zip-only";
  const Money cent = *Money::from_decimal_text("0.01");
  const std::string parts = " = Zip Totals (the Unmatched row included) + skipped payout rows";
  // The same kinds of fault as above hit other checks here. An unmatched row that goes missing no
  // longer breaks the sums over every transaction row, since these are made up from Zip Totals,
  // and a moved client total breaks only the check that compares it with the matched rows. The
  // first case, without a fault, expects an empty list.
  const struct {
    const char* fault;
    std::function<void(CorrelationResult&)> inject;
    std::vector<std::string> failing;
  } cases[] = {
      {"none", [](CorrelationResult&) {}, {}},
      {"a ZIP total's gross moves",
       [&](CorrelationResult& r) { r.zip_totals[0].gross -= cent; },
       {"Gross of every transaction row" + parts,
        "Zip Totals gross without Unmatched = gross of the matched rows"}},
      {"the Unmatched row loses a transaction",
       [](CorrelationResult& r) { --r.zip_totals.back().transactions; },
       {"Transaction rows" + parts,
        "Zip Totals Unmatched transaction count = unmatched rows (not listed in this workbook)"}},
      {"a client total's net moves",
       [&](CorrelationResult& r) { r.client_totals[0].net += cent; },
       {"Totals by client (not in this workbook) net = net of the matched rows"}},
      {"an unmatched row goes missing",
       [](CorrelationResult& r) { r.unmatched.pop_back(); },
       {"Zip Totals Unmatched gross = gross of the unmatched rows (not listed in this workbook)",
        "Zip Totals Unmatched net = net of the unmatched rows (not listed in this workbook)",
        "Zip Totals Unmatched transaction count = unmatched rows (not listed in this workbook)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    CorrelationResult result = run(sample_clients(), sample_transactions());
    // `control_totals` is given the result alone, so it can learn of the mode only if the result
    // carries it.
    ASSERT_EQ(result.metadata.output_mode, "zip-only");
    c.inject(result);
    const std::vector<ControlTotal> totals = control_totals(result);
    EXPECT_EQ(totals.size(), 21u);
    EXPECT_EQ(failing(totals), c.failing);
    for (const ControlTotal& total : totals) {
      // Looks at the passing checks as well, so that no check, failing or not, names a sheet the
      // workbook lacks.
      EXPECT_EQ(total.check.find("Client Totals"), std::string::npos) << total.check;
      EXPECT_EQ(total.check.find("Unmatched sheet"), std::string::npos) << total.check;
    }
  }
}

TEST_F(ControlTotals, TheAuditSheetShowsMismatchesAndTheTrimetBounds) {
  CorrelationResult result = run(sample_clients(), sample_transactions());
  // A tenth of a cent on one client's gross breaks two checks: the one over every transaction row
  // and the one over the matched rows. Rounding to cents before comparing would hide it.
  result.client_totals[0].gross += *Money::from_decimal_text("0.001");
  AuditSources sources{.args = args_, .program = "ziptally", .version = "9.9.9"};
  sources.trimet_partial_zips = {"97007"};
  const Audit audit = build_audit(result, sources);
  ASSERT_EQ(audit.sheets.size(), 3u);
  EXPECT_EQ(audit.sheets[0].name, "Audit");
  EXPECT_EQ(audit.sheets[1].name, "Monthly Coverage");
  EXPECT_EQ(audit.sheets[2].name, "Apportionment Worksheet");
  EXPECT_EQ(audit.mismatches.size(), 2u);

  std::vector<std::string> statuses;
  std::vector<SheetRow> bounds;
  bool in_bounds = false;
  for (const SheetRow& row : audit.sheets[0].rows) {
    // Rows of checks have five cells, with the difference in the fourth and the status in the
    // fifth. Their heading has the same width and is left out by its first cell.
    if (row.size() == 5 && row[0] != CellValue(std::string("Check"))) {
      statuses.push_back(std::get<std::string>(row[4]));
      if (statuses.back() == "MISMATCH") {
        EXPECT_EQ(std::get<double>(row[3]), -0.001);  // below a cent, still not zero
      }
    }
    // Gathers the "Measure" heading and everything below it to the end of the sheet, so
    // `bounds[0]` is the heading and the figures begin at `bounds[1]`. The test for an empty row
    // protects the read of its first cell.
    if (!row.empty() && row[0] == CellValue(std::string("Measure"))) in_bounds = true;
    if (in_bounds) bounds.push_back(row);
  }
  // The two gross checks fail and the other 19 of the 21 pass.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "MISMATCH"), 2);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "OK"), 19);
  // Trimet is 97201 (Ann Lee) and 97005 (Cy Dunn, whose payout row is skipped); the
  // partly-inside 97007 adds Di Roe's net.
  ASSERT_GE(bounds.size(), 4u);
  // 2 x 97.005 + 29.20 = 223.21 for the ZIPs fully inside; with the 11.99 of 97007 the upper bound
  // is 235.20.
  EXPECT_EQ(bounds[1][1], CellValue(223.21));
  EXPECT_EQ(bounds[2][1], CellValue(11.99));
  EXPECT_EQ(bounds[3][1], CellValue(235.2));
}

TEST(MonthlyCoverage, FlagsMissingMonthsOtherYearsDuplicatesAndUnreadableDates) {
  TempFolder folder;
  ReportArgs args;
  // Names a file that the test never writes; the figures checked here do not depend on a ZIP
  // lookup.
  args.apportionment_file = folder.path("none.csv");
  const Table clients = make_table({"Client Name", "Zip"}, {{"Ann Lee", "97201"}});
  // Row numbers count the heading as row 1, so the first row of data is row 2 and the last is row
  // 9.
  const Table transactions =
      make_table({"Date", "Client Name", "Amount", "Net", "Type"},
                 {{"2025-01-15", "Ann Lee", "10", "9", "Sale"},
                  {"2025-01-15", "Ann Lee", "10", "9", "Sale"},    // exact duplicate of row 2
                  {"2025-01-15", "Ann Lee", "10", "9", "Refund"},  // differs in its type
                  {"2025-03-02", "Stranger", "5", "4", "Sale"},    // February has none
                  {"12/30/2024", "Ann Lee", "1", "1", "Sale"},     // the year before
                  {"someday", "Ann Lee", "2", "2", "Sale"},        // unreadable
                  {"", "Ann Lee", "3", "3", "Sale"},               // empty
                  {"2025-01-15", "Ann Lee", "10", "9", "Sale"}});  // a second duplicate of row 2
  const CorrelationResult result = correlate(clients, transactions, args, TODAY);
  const MonthlyCoverage coverage = monthly_coverage(result);

  // Stops the test if there is no report year, as the next line dereferences it.
  ASSERT_TRUE(coverage.report_year);
  EXPECT_EQ(*coverage.report_year, year(2025));
  ASSERT_EQ(coverage.months.size(), 13u);  // December 2024, then all of 2025
  std::vector<std::string> summary;
  for (const MonthCoverage& m : coverage.months) {
    // Each month becomes "month:rows/matched/unmatched/gross/flag", so a month without a flag ends
    // in a slash.
    summary.push_back(std::to_string(static_cast<unsigned>(m.month.month())) + ":" +
                      std::to_string(m.rows) + "/" + std::to_string(m.matched_rows) + "/" +
                      std::to_string(m.unmatched_rows) + "/" + m.gross.to_plain_string() + "/" +
                      m.flag);
  }
  EXPECT_EQ(summary[0], "12:1/1/0/1/outside the report year");
  // Rows 2, 3, 4 and 9 at 10 each: duplicates are reported but still counted and summed.
  EXPECT_EQ(summary[1], "1:4/4/0/40/");
  EXPECT_EQ(summary[2], "2:0/0/0/0/no transactions");
  EXPECT_EQ(summary[3], "3:1/0/1/5/");
  EXPECT_EQ(summary[12], "12:0/0/0/0/no transactions");

  EXPECT_EQ(coverage.duplicate_count, 2u);
  // Each pair holds a duplicate and the first row it repeats, so row 9 points to row 2 and not to
  // row 3. Row 4 is absent because its type differs.
  EXPECT_EQ(coverage.duplicates,
            (std::vector<std::pair<std::size_t, std::size_t>>{{3, 2}, {9, 2}}));
  EXPECT_EQ(coverage.unreadable_date_count, 2u);
  EXPECT_EQ(coverage.unreadable_date_rows, (std::vector<std::size_t>{7, 8}));
  // The first date comes from the row outside the report year, so the range covers every readable
  // date.
  EXPECT_EQ(coverage.first_date, (std::chrono::year_month_day{year(2024), month(12), day(30)}));
  EXPECT_EQ(coverage.last_date, (std::chrono::year_month_day{year(2025), month(3), day(2)}));

  const std::vector<SheetRow> rows = monthly_coverage_rows(coverage);
  EXPECT_EQ(rows[0][7], CellValue(std::string("Flag")));
  EXPECT_EQ(rows[1][0], CellValue(std::string("2024-12")));
}

TEST(MonthlyCoverage, ListsTheFirstThousandRowsAndCountsTheRest) {
  TempFolder folder;
  ReportArgs args;
  args.apportionment_file = folder.path("none.csv");
  const Table clients = make_table({"Client Name", "Zip"}, {{"Ann Lee", "97201"}});
  // All 1203 rows are the same and have no date, so 1202 of them are duplicates of the first and
  // all 1203 are unreadable. Both counts pass the limit of the lists, by 202 and 203.
  std::vector<std::vector<std::string>> rows(1203, {"", "Ann Lee", "1", "1"});
  const Table transactions = make_table({"Date", "Client Name", "Amount", "Net"}, rows);
  // The correlation result is a temporary that ends with this statement, so the coverage must hold
  // its own figures for the checks below.
  const MonthlyCoverage coverage = monthly_coverage(correlate(clients, transactions, args, TODAY));
  EXPECT_EQ(coverage.duplicate_count, 1202u);
  EXPECT_EQ(coverage.duplicates.size(), AUDIT_LISTED_ROWS);
  EXPECT_EQ(coverage.unreadable_date_count, 1203u);
  EXPECT_EQ(coverage.unreadable_date_rows.size(), AUDIT_LISTED_ROWS);
  // Without one readable date there is no span of months to fill.
  EXPECT_TRUE(coverage.months.empty());
  const std::vector<SheetRow> sheet = monthly_coverage_rows(coverage);
  // The row that tells how many are left out stands alone in its row and once per list; the
  // different remainders tell the two lists apart.
  EXPECT_EQ(
      std::count(sheet.begin(), sheet.end(), SheetRow{CellValue(std::string("and 202 more"))}), 1);
  EXPECT_EQ(
      std::count(sheet.begin(), sheet.end(), SheetRow{CellValue(std::string("and 203 more"))}), 1);
}

TEST(ColumnRoleSources, TellTheCommandLineTheAliasTheZipFallbackOrNone) {
  TempFolder folder;
  ReportArgs args;
  args.apportionment_file = folder.path("none.csv");
  args.gross_column = "Charged";
  args.client_id_column = "Acct";
  const Table clients = make_table({"Acct", "Customer", "State", "Postcode", "Phone"},
                                   {{"A1", "Ann Lee", "OR", "97201", "555"}});
  // The heading "acct" differs in case from the "Acct" of the option. It must still be found, and
  // is reported as the table spells it.
  const Table transactions =
      make_table({"acct", "Cardholder Name", "Charged", "Net Amount"}, {{"A1", "Ann", "1", "1"}});
  const CorrelationResult result = correlate(clients, transactions, args, TODAY);
  std::vector<std::string> lines;
  // A role without a column has an empty `how`, and its line ends after the header text without
  // parentheses.
  for (const ColumnRoleSource& s : column_role_sources(result.metadata)) {
    lines.push_back(s.role + ": " + s.header + (s.how.empty() ? "" : " (" + s.how + ")"));
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "Client name column: Customer (found by alias 'customer')",
                "Client zip column: Postcode (found between the state and phone columns)",
                "Client city column: (none)",
                "Client ID column: Acct (named on the command line (--client-id-column))",
                "Transaction client ID column: acct (named on the command line "
                "(--client-id-column))",
                "Transaction client name column: Cardholder Name (found by alias 'cardholder "
                "name')",
                "Transaction description column: (none)",
                "Transaction type column: (none)",
                "Transaction date column: (none)",
                "Transaction zip column: (none)",
                "Gross column: Charged (named on the command line (--gross-column))",
                "Net column: Net Amount (found by alias 'net amount')",
            }));
}

TEST(ApportionmentWorksheet, SumsEachCategorysMarkedRowsWithTheExactFiguresCached) {
  ApportionmentLookup lookup;
  // Categories 0, 2 and 3 are filled and 1, Multnomah, stays empty to show a sum of nothing.
  lookup.zips[0] = {"97201"};
  lookup.zips[2] = {"97201", "97005"};
  lookup.zips[3] = {"97201", "97005"};
  const std::vector<ZipTotal> zips = {{"97005", {}, *Money::from_decimal_text("10.005"), 1, 1},
                                      {"97201", {}, *Money::from_decimal_text("30"), 1, 1},
                                      {"Unmatched", {}, *Money::from_decimal_text("-10"), 0, 1}};
  const std::vector<SheetRow> rows = apportionment_worksheet_rows(apportion(zips, lookup));
  ASSERT_EQ(rows.size(), 10u);
  const auto formula = [&](std::size_t row, std::size_t column) {
    return std::get<Formula>(rows[row][column]);
  };
  // Index 7 in `rows` is row 8 of the sheet, so the three detail rows are 8 to 10. Nets are in
  // column B and the marks of categories 0 to 3 in columns C to F.
  EXPECT_EQ(formula(1, 1), (Formula{"SUMIF($C$8:$C$10,\"Yes\",$B$8:$B$10)", 30.0}));
  // The exact sum is 40.005 and is cached rounded to the cent.
  EXPECT_EQ(formula(3, 1), (Formula{"SUMIF($E$8:$E$10,\"Yes\",$B$8:$B$10)", 40.01}));
  EXPECT_EQ(formula(3, 2), (Formula{"SUM($B$8:$B$10)", 30.01}));
  EXPECT_EQ(formula(3, 3).expression, "IF(C4=0,0,B4/C4*100)");
  // The percentage comes from the exact sums, about 133.328; the rounded 40.01 and 30.01 would
  // give about 133.322, far outside the tolerance.
  EXPECT_NEAR(formula(3, 3).value, 40.005 / 30.005 * 100, 1e-9);
  EXPECT_EQ(formula(2, 1).value, 0.0);  // Multnomah holds nothing
  EXPECT_EQ(rows[6][0], CellValue(std::string("ZIP Code or Bucket")));
  EXPECT_EQ(
      rows[7],
      (SheetRow{std::string("97005"), 10.005, {}, {}, std::string("Yes"), std::string("Yes")}));
  // Unmatched has no "Yes", so its -10 lowers the total of 30.005 but no category, which is how
  // Trimet can exceed 100 percent.
  EXPECT_EQ(rows[9], (SheetRow{std::string("Unmatched"), -10.0, {}, {}, {}, {}}));
}

}  // namespace
}  // namespace ledgerloom
