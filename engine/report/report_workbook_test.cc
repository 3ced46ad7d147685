/*
 * Checks which sheets a report has, what their rows hold and that the written workbook agrees with
 * them. Sheet content is tested without a file: report_sheets runs the row sources and collects
 * every cell, and the tests compare the rows with expected ones. Some results are filled in by
 * hand and others come from correlate on small tables, so the latter also fix how matching feeds
 * the sheets. The last tests write real files, read one back and compare the parts of the streamed
 * workbook with those of the same sheets written whole.
 */
#include "engine/report/report_workbook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/tables/table_input.h"
#include "engine/testing/test_support.h"
#include "engine/workbook/xlsx_package.h"

namespace ledgerloom {
namespace {

using test_support::make_table;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A fixed date handed to correlate, so its findings do not change with the clock.
const std::chrono::year_month_day TODAY{std::chrono::year(2026), std::chrono::month(3),
                                        std::chrono::day(1)};

// The parse result is dereferenced unchecked, so the text must be a valid decimal.
Money money(std::string_view text) { return *Money::from_decimal_text(text); }

// The report's sheets with every cell as the writer receives it.
std::vector<Sheet> report_sheets(const CorrelationResult& result, std::size_t threads = 1) {
  return test_support::materialize(report_streamed_sheets(result, threads));
}

std::vector<std::string> names_of(const std::vector<Sheet>& sheets) {
  std::vector<std::string> names;
  for (const Sheet& sheet : sheets) names.push_back(sheet.name);
  return names;
}

// Returns a reference into the vector, so the vector must be kept in a variable while the sheet is
// used. A missing sheet throws with its name, which fails the test at once instead of comparing
// with an empty sheet.
const Sheet& sheet_named(const std::vector<Sheet>& sheets, std::string_view name) {
  for (const Sheet& sheet : sheets) {
    if (sheet.name == name) return sheet;
  }
  throw std::runtime_error("no sheet " + std::string(name));
}

CellValue text(std::string s) { return CellValue(std::move(s)); }
// Counts are integer cells and amounts, made by number below, are floating-point cells, as the
// report builds them.
CellValue whole(std::int64_t n) { return CellValue(n); }
CellValue number(double d) { return CellValue(d); }

// Each switch is tried alone and together with the others. With zip-only, findings and diagnostics
// are set but must have no effect, while the lookup still adds its sheet.
TEST(ReportSheets, NamesAndOrderFollowTheModeTheLookupTheFindingsAndDiagnostics) {
  const std::vector<std::string> full_three = {"Client Totals", "Zip Totals", "Unmatched"};
  const struct {
    std::string mode;
    bool lookup;
    bool findings;
    bool diagnostics;
    std::vector<std::string> sheets;
  } cases[] = {
      {"zip-only", false, false, false, {"Zip Totals"}},
      {"zip-only", true, false, false, {"Zip Totals", "Apportionment"}},
      {"zip-only", false, true, true, {"Zip Totals"}},
      {"zip-only", true, true, true, {"Zip Totals", "Apportionment"}},
      {"full", false, false, false, full_three},
      {"full", true, false, false, {"Client Totals", "Zip Totals", "Unmatched", "Apportionment"}},
      {"full",
       false,
       true,
       false,
       {"Client Totals", "Zip Totals", "Unmatched", "Preflight Checks"}},
      {"full",
       false,
       false,
       true,
       {"Client Totals", "Zip Totals", "Unmatched", "Match Diagnostics"}},
      {"full",
       true,
       true,
       true,
       {"Client Totals", "Zip Totals", "Unmatched", "Apportionment", "Preflight Checks",
        "Match Diagnostics"}},
      {"", false, false, false, full_three},  // any mode but "zip-only" is full
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + (c.lookup ? " lookup" : "") + (c.findings ? " findings" : "") +
                 (c.diagnostics ? " diagnostics" : ""));
    // The result has no totals and no transactions, so only the mode and the three switches can
    // decide which sheets appear.
    CorrelationResult result;
    result.metadata.output_mode = c.mode;
    result.metadata.diagnostics_enabled = c.diagnostics;
    if (c.findings) result.metadata.preflight_issues = {issue("info", "A check", "Its detail.")};
    // An empty lookup is enough: the sheet depends on there being a lookup, not on what it lists.
    if (c.lookup) result.apportionment = apportion({}, ApportionmentLookup{});
    const std::vector<Sheet> sheets = report_sheets(result);
    EXPECT_EQ(names_of(sheets), c.sheets);
    // Every sheet is written, with its header row, even without data rows.
    for (const Sheet& sheet : sheets) EXPECT_FALSE(sheet.rows.empty()) << sheet.name;
  }
}

TEST(ReportSheets, RowsOfEverySheetFromOneRun) {
  // The second client has no ZIP, and its amounts land in the "Not Portland" bucket. The third has
  // no transactions and so appears in neither of the totals sheets.
  const Table clients = make_table({"Client Name", "Zip"},
                                   {{"Ann Lee", "97201"}, {"Bo Park", ""}, {"Cy Dunn", "97202"}});
  // One row for each outcome: a match, a row that fits no client but has a ZIP in its name, a
  // match with a thousands separator in its amount, and a negative payout. The payout is left out
  // of the totals, so its client keeps a count of 1 and a net of 10.00, rounded from 9.995.
  const Table transactions = make_table({"Client Name", "Description", "Amount", "Net", "Type"},
                                        {{"Ann Lee", "Lesson", "10.005", "9.995", "Sale"},
                                         {"Walk-in 97209", "Cash", "-10.005", "-10.005", "Sale"},
                                         {"Bo Park", "", "1,000.00", "990.00", "Sale"},
                                         {"Ann Lee", "", "-5", "-5", "Payout"}});
  ReportArgs args;
  // Points away from the default lookup file, so the run does not depend on the one in the
  // configuration folder.
  args.apportionment_file = "/nonexistent/lookup.xlsx";
  args.diagnostics = true;
  const CorrelationResult result = correlate(clients, transactions, args, TODAY);
  const std::vector<Sheet> sheets = report_sheets(result);

  // Amounts are rounded to cents, halves away from zero, when written.
  EXPECT_THAT(
      sheet_named(sheets, "Client Totals").rows,
      ElementsAre(
          ElementsAre(text("Client Name"), text("Zip Code"), text("Total Gross"), text("Total Net"),
                      text("Transaction Count")),
          ElementsAre(text("Bo Park"), text(""), number(1000.0), number(990.0), whole(1)),
          ElementsAre(text("Ann Lee"), text("97201"), number(10.01), number(10.0), whole(1))));
  // The "Unmatched" bucket comes last and counts 0 clients but 1 transaction. Its -10.005 becomes
  // -10.01, away from zero like the positive amounts.
  EXPECT_THAT(
      sheet_named(sheets, "Zip Totals").rows,
      ElementsAre(
          ElementsAre(text("Zip Code"), text("Total Gross"), text("Total Net"),
                      text("Client Count"), text("Transaction Count")),
          ElementsAre(text("97201"), number(10.01), number(10.0), whole(1), whole(1)),
          ElementsAre(text("Not Portland"), number(1000.0), number(990.0), whole(1), whole(1)),
          ElementsAre(text("Unmatched"), number(-10.01), number(-10.01), whole(0), whole(1))));
  // Source rows are numbered as in a spreadsheet, with the header as row 1, so the second
  // transaction is row 3. The table has no client ID column, which gives an empty cell.
  EXPECT_THAT(sheet_named(sheets, "Unmatched").rows,
              ElementsAre(ElementsAre(text("Source Row"), text("Client ID"), text("Name"),
                                      text("Description"), text("Best Effort Zip"), text("Gross"),
                                      text("Net")),
                          ElementsAre(whole(3), text(""), text("Walk-in 97209"), text("Cash"),
                                      text("97209"), number(-10.01), number(-10.01))));

  const Sheet& diagnostics = sheet_named(sheets, "Match Diagnostics");
  // A header and one row for each of the four transactions, the skipped payout included. The test
  // stops here if the count is wrong, since rows are read by index below.
  ASSERT_EQ(diagnostics.rows.size(), 5u);
  EXPECT_THAT(diagnostics.rows[0],
              ElementsAre(text("Source Row"), text("Status"), text("Transaction Client ID"),
                          text("Transaction Client Name"), text("Description"),
                          text("Best Effort Zip"), text("Matched Client"),
                          text("Matched Client Zip"), text("Match Method Or Reason"),
                          text("Likely Client Candidates"), text("Gross"), text("Net")));
  EXPECT_THAT(diagnostics.rows[1],
              ElementsAre(whole(2), text("matched"), text(""), text("Ann Lee"), text("Lesson"),
                          text("no zip code found"), text("Ann Lee"), text("97201"),
                          text("exact client name"), text(""), number(10.01), number(10.0)));
  // The payout keeps its amounts and its source row, but no matched client is given although its
  // name equals a client's. The reason stands in the column that otherwise holds the match method.
  EXPECT_THAT(diagnostics.rows[4],
              ElementsAre(whole(5), text("skipped payout"), text(""), text("Ann Lee"), text(""),
                          text("no zip code found"), text(""), text(""),
                          text("Transaction Type is payout and gross or net is negative."),
                          text(""), number(-5.0), number(-5.0)));

  const Sheet& checks = sheet_named(sheets, "Preflight Checks");
  ASSERT_EQ(checks.rows.size(), result.metadata.preflight_issues.size() + 1);
  EXPECT_THAT(checks.rows[0], ElementsAre(text("Severity"), text("Check"), text("Details")));
  // There is at least one finding here: without any, the sheet would not exist and sheet_named
  // would have thrown.
  const PreflightIssue& first = result.metadata.preflight_issues.front();
  EXPECT_THAT(checks.rows[1],
              ElementsAre(text(first.severity), text(first.title), text(first.detail)));
}

// The sheet must remain even when empty, so that the set of sheets in a full report does not
// depend on how well the matching went.
TEST(ReportSheets, WithoutUnmatchedRowsTheUnmatchedSheetHoldsOnlyItsHeader) {
  const Table clients = make_table({"Client Name", "Zip"}, {{"Ann Lee", "97201"}});
  const Table transactions = make_table({"Client Name", "Amount", "Net"}, {{"Ann Lee", "5", "4"}});
  ReportArgs args;
  args.apportionment_file = "/nonexistent/lookup.xlsx";
  // The result is a temporary that lives to the end of this statement. That is long enough,
  // because report_sheets has run the row sources by then and returns finished rows.
  const std::vector<Sheet> sheets = report_sheets(correlate(clients, transactions, args, TODAY));
  EXPECT_EQ(sheet_named(sheets, "Unmatched").rows.size(), 1u);
  const Sheet& zips = sheet_named(sheets, "Zip Totals");
  ASSERT_EQ(zips.rows.size(), 2u);
  EXPECT_EQ(zips.rows[1][0], text("97201"));
}

// Takes pairs of category index and ZIP. A ZIP may be given under several categories, as in the
// next test.
ApportionmentLookup lookup_of(std::initializer_list<std::pair<std::size_t, const char*>> zips) {
  ApportionmentLookup lookup;
  for (const auto& [category, zip] : zips) lookup.zips[category].insert(zip);
  return lookup;
}

TEST(ApportionmentSheetRows, SummaryInRowsThreeToTenAndDetailBelowTheHeaderOfRowThirteen) {
  // Portland, Multnomah, Trimet, Oregon are categories 0 to 3.
  const ApportionmentLookup lookup = lookup_of({{0, "97201"}, {1, "97201"}, {3, "97201"}});
  // The nets add up to 100, so each expected percentage equals its net. The gross amounts differ
  // from the nets, so using the wrong one would show.
  const std::vector<ZipTotal> totals = {
      {"97201", money("20"), money("12.50"), 1, 1},
      {"Portland", money("40"), money("37.50"), 1, 2},
      {"Not Portland", money("30"), money("25"), 1, 1},
      {"Unmatched", money("30"), money("25"), 0, 3},
  };
  const std::vector<SheetRow> rows = apportionment_sheet_rows(apportion(totals, lookup));
  // 13 rows come before the detail: a title, a header, eight summary rows, a blank row, a title
  // and a header.
  ASSERT_EQ(rows.size(), 13u + totals.size());
  EXPECT_THAT(rows[0], ElementsAre(text("Apportionment Summary")));
  EXPECT_THAT(rows[1], ElementsAre(text("Category"), text("Net Income"), text("% of Total Net"),
                                   text("ZIP/Bucket Count")));
  // Categories overlap, so their shares add up to more than 100%. Portland is 12.50 from the
  // listed ZIP plus 37.50 from the bucket of that name, over 2 entries. "Not Portland" and "Not
  // Oregon" each take 25 from the "Not Portland" bucket and 25 from "Unmatched", which is also
  // shown in a row of its own.
  const std::vector<SheetRow> summary = {
      {text("Portland"), 50.0, text("50.00%"), whole(2)},
      {text("Multnomah"), 12.5, text("12.50%"), whole(1)},
      {text("Trimet"), 0.0, text("0.00%"), whole(0)},
      {text("Oregon"), 50.0, text("50.00%"), whole(2)},
      {text("Not Portland"), 50.0, text("50.00%"), whole(2)},
      {text("Not Oregon"), 50.0, text("50.00%"), whole(2)},
      {text("Unmatched"), 25.0, text("25.00%"), whole(1)},
      {text("Total Net"), 100.0, text("100.00%"), whole(4)},
  };
  // Indexes 2 to 9 are sheet rows 3 to 10.
  EXPECT_THAT(std::vector<SheetRow>(rows.begin() + 2, rows.begin() + 10),
              ElementsAreArray(summary));
  EXPECT_TRUE(rows[10].empty());  // sheet row 11
  EXPECT_THAT(rows[11], ElementsAre(text("ZIP/Bucket Detail")));
  EXPECT_THAT(rows[12],
              ElementsAre(text("ZIP Code or Bucket"), text("Net Income"), text("% of Total Net"),
                          text("Portland"), text("Multnomah"), text("Trimet"), text("Oregon")));
  // A default cell stands for the blank left where a category does not apply.
  const CellValue none;
  // The "Portland" bucket counts for Portland and Oregon without being in the lookup, but not for
  // Multnomah or Trimet. The ZIP gets its marks from the lookup alone.
  const std::vector<SheetRow> detail = {
      {text("97201"), 12.5, text("12.50%"), text("Yes"), text("Yes"), none, text("Yes")},
      {text("Portland"), 37.5, text("37.50%"), text("Yes"), none, none, text("Yes")},
      {text("Not Portland"), 25.0, text("25.00%"), none, none, none, none},
      {text("Unmatched"), 25.0, text("25.00%"), none, none, none, none},
  };
  EXPECT_THAT(std::vector<SheetRow>(rows.begin() + 13, rows.end()), ElementsAreArray(detail));
}

// The nets 5 and -5 cancel out, so every share would be a division by zero; the sheet shows 0.00%
// instead.
TEST(ApportionmentSheetRows, ZeroTotalNetShowsZeroPercentEverywhere) {
  const std::vector<ZipTotal> totals = {{"97201", money("5"), money("5"), 1, 1},
                                        {"Unmatched", money("-5"), money("-5"), 0, 1}};
  const std::vector<SheetRow> rows = apportionment_sheet_rows(apportion(totals, {}));
  ASSERT_EQ(rows.size(), 15u);
  // Goes over the eight summary rows; the message gives the sheet row, which is one more than the
  // index.
  for (std::size_t r = 2; r < 10; ++r) EXPECT_EQ(rows[r][2], text("0.00%")) << r + 1;
  // The total row still counts both entries although their nets cancel out.
  EXPECT_THAT(rows[9], ElementsAre(text("Total Net"), number(0.0), text("0.00%"), whole(2)));
}

TEST(WriteXlsx, CreatesMissingFoldersAndWritesTheSheetsInOrder) {
  test_support::TempFolder folder;
  CorrelationResult result;
  result.metadata.output_mode = "zip-only";
  result.zip_totals = {{"97201", money("10.005"), money("-10.005"), 1, 2}};
  // Neither "a" nor "b" exists yet in the new folder, so the write has to create both.
  const std::string path = folder.path("a/b/report.xlsx");
  write_xlsx(path, result);
  // The first sheet as the tools' own reader sees it.
  const Table zips = read_xlsx_first_sheet(path);
  // In zip-only mode the ZIP totals are the first sheet. The half cents are already rounded in the
  // file, away from zero on both sides.
  EXPECT_EQ(test_support::describe(zips),
            "Zip Code=97201|Total Gross=10.01|Total Net=-10.01|Client Count=1|"
            "Transaction Count=2\n");
}

// The sheets that `write_xlsx` produces row by row, on one thread or several, come out byte for
// byte as the same rows handed to the writer whole, in every mode, past the 200 rows that set the
// column widths.
TEST(WriteXlsx, WritesTheSameBytesAsTheSheetsBuiltWhole) {
  // The names hold an ampersand, angle brackets and a two-byte UTF-8 letter, so escaping and
  // encoding must agree between the two ways of writing.
  const Table clients = make_table(
      {"Client Name", "Zip"},
      {{"Ann Lee", "97201"}, {"Bo Park", ""}, {"Cy & Dunn", "97202"}, {"D\xC3\xA9 <Ng>", "97209"}});
  std::vector<std::vector<std::string>> rows;
  const char* names[] = {"Ann Lee", "Walk-in 97209", "Bo Park", "Cy & Dunn", "\"Dee\" Ng", ""};
  // 260 transactions give a diagnostics sheet well past the 200 rows mentioned above.
  for (int i = 0; i < 260; ++i) {
    const std::string name = names[i % 6];
    // Below row 200 a long text must not widen its column, nor a large amount.
    const std::string description =
        i == 230 ? std::string(60, 'x') : (i % 4 == 0 ? "Lesson <b>&amp;" : "");
    // The other amounts run from -3.005 to 9.005, so both signs occur and each one needs rounding
    // to cents.
    const std::string amount = i == 240 ? "123456789.25" : std::to_string(i % 13 - 3) + ".005";
    // Every 17th row is a payout. Row 0 has the amount -3.005 and is skipped, so the diagnostics
    // also hold skipped rows.
    rows.push_back({name, description, amount, amount, i % 17 == 0 ? "Payout" : "Sale"});
  }
  const Table transactions =
      make_table({"Client Name", "Description", "Amount", "Net", "Type"}, rows);

  const struct {
    const char* mode;
    bool diagnostics;
  } cases[] = {{"full", true}, {"full", false}, {"zip-only", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.diagnostics ? " diagnostics" : ""));
    ReportArgs args;
    // Uses the lookup file of the source tree, so the apportionment sheet is part of the
    // comparison.
    args.apportionment_file = test_support::source_path("config/apportionment_zips.xlsx");
    args.output_mode = c.mode;
    args.diagnostics = c.diagnostics;
    const CorrelationResult result = correlate(clients, transactions, args, TODAY);
    // Without unmatched rows the "Unmatched" sheet would be compared by its header alone. The
    // result holds these rows in zip-only mode too, where only the sheet is left out.
    ASSERT_GT(result.unmatched.size(), 0u);

    test_support::TempFolder folder;
    const std::string whole = folder.path("whole.xlsx");
    // The reference file: the same rows, collected first and then written as ready-made sheets.
    write_workbook(whole, report_sheets(result));
    const auto expected = test_support::archive_parts(whole);
    // The second round writes over the streamed file of the first; the reference stays the same
    // for both.
    for (const std::size_t threads : {1u, 4u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const std::string streamed = folder.path("streamed.xlsx");
      write_xlsx(streamed, result, {}, threads);
      const auto parts = test_support::archive_parts(streamed);
      // Stops on a different number of parts, since the loop below reads both lists by the same
      // index.
      ASSERT_EQ(parts.size(), expected.size());
      for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].name, expected[i].name);
        // Compared as a plain truth value, so a failure prints the name of the part and not its
        // whole content.
        EXPECT_TRUE(parts[i].bytes == expected[i].bytes) << parts[i].name;
      }
    }
  }
}

}  // namespace
}  // namespace ledgerloom
