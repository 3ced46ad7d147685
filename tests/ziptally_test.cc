// The report tool from its command line to the workbook on disk, run as a real program on small
// input files in a fresh folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/testing/test_support.h"
#include "engine/workbook/sheet_xml.h"
#include "tests/process.h"
#include "tests/report_command_line.h"
#include "tests/workbook_contents.h"

namespace ledgerloom::test {
namespace {

using test_support::TempFolder;

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Args = std::vector<std::string>;
using Rows = std::vector<std::vector<std::string>>;

// Three clients: one without a ZIP (city Portland), one with ZIP+4 (Salem).
constexpr char CLIENTS[] =
    "Client ID,Client Name,City,Zip\n"
    "C1,Ann Lee,Portland,97201\n"
    "C2,Bo Park,Portland,\n"
    "C3,Cy Dunn,Salem,97301-1234\n";

// Matched, matched, unmatched, a negative payout, matched, a refund; no date column.
constexpr char TRANSACTIONS[] =
    "Client Name,Description,Transaction Type,Amount,Net\n"
    "Ann Lee,Lesson,Sale,100.00,97.00\n"
    "Bo Park,Lesson,Sale,50.00,48.50\n"
    "Stranger,Cash,Sale,20.00,19.40\n"
    "Ann Lee,,Payout,-90.00,-90.00\n"
    "Cy Dunn,Lesson,Sale,30.00,29.10\n"
    "Ann Lee,Refund,Refund,-10.00,-10.00\n";

constexpr char COLUMN_REPORT[] =
    "\n"
    "Detected columns\n"
    "  Client file columns: Client ID, Client Name, City, Zip\n"
    "  Transaction file columns: Client Name, Description, Transaction Type, Amount, Net\n"
    "  Client name column: Client Name\n"
    "  Client zip column: Zip\n"
    "  Client city column: City\n"
    "  Client ID column: Client ID\n"
    "  Transaction client ID column: (none)\n"
    "  Transaction client name column: Client Name\n"
    "  Transaction description column: Description\n"
    "  Transaction type column: Transaction Type\n"
    "  Transaction date column: (none)\n"
    "  Transaction zip column: (none)\n"
    "  Gross column: Amount\n"
    "  Net column: Net\n"
    "\n";

// Everything after the "Wrote" line of a run on CLIENTS and TRANSACTIONS.
constexpr char SUMMARY_AFTER_WROTE[] =
    "Matched transactions: 4\n"
    "Unmatched transactions: 1\n"
    "Negative payout rows skipped: 1\n"
    "Preflight warnings:\n"
    "- [warning] High unmatched transaction level: 1 of 5 non-payout transactions are unmatched "
    "(20.00% by count, 10.54% by net). This often means the client export is missing inactive or "
    "former clients.\n"
    "- [warning] Client ZIP cleanup needed: 1 matched client(s) have blank, missing, or "
    "non-numeric ZIP codes.\n"
    "- [warning] Negative non-payout rows found: 1 row(s) have negative gross or net values but "
    "are not marked as payout. They were kept in the report.\n"
    "- [info] Negative payout rows skipped: 1 payout row(s) with negative gross or net values were "
    "excluded.\n"
    "- [info] No transaction date column found: The app could not check whether the report is "
    "YTD, last year, or another date range.\n"
    "Please add zip codes to these clients:\n"
    "- Bo Park\n";

// Gives each test its own folder holding the two standard input files. A test that needs other
// data overwrites them with folder_.write before it runs the tool.
class Ziptally : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.write("clients.csv", CLIENTS);
    folder_.write("transactions.csv", TRANSACTIONS);
  }

  // Runs the built tool in the test's folder, with that folder as the home folder.
  ProcessResult ziptally(const Args& args, const std::string& program = ZIPTALLY_PATH) const {
    // Relative paths in the arguments resolve against the working folder and "~" against HOME.
    // Both are the test's folder, so "r.xlsx" and "~/r.xlsx" name the same file there and the real
    // home folder is not involved.
    return run_program(program, args,
                       {.working_dir = folder_.path().string(),
                        .environment = {{"HOME", folder_.path().string()}}});
  }

  TempFolder folder_;
};

// Checks one run on CLIENTS and TRANSACTIONS sheet by sheet, with figures that can be worked out
// by hand from the rows above.
TEST_F(Ziptally, WritesTheFullReportAndPrintsTheSummary) {
  // The folder out does not exist yet, so the tool has to create it; the doubled slash and the dot
  // must be gone from the path it prints.
  const ProcessResult result = ziptally(report_args("out//./r.xlsx"));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // The percentages in the summary leave out the payout row. By count that is 1 of 5; by net it is
  // 19.40 of 97.00 + 48.50 + 19.40 + 29.10 - 10.00 = 184.00, or 10.54%.
  EXPECT_EQ(result.out, std::string("Wrote out/r.xlsx\n") + SUMMARY_AFTER_WROTE);

  // The lookup beside the program is read without being named.
  const auto sheets = read_workbook(folder_.path("out/r.xlsx"));
  EXPECT_THAT(sheet_names(sheets), ElementsAre("Client Totals", "Zip Totals", "Unmatched",
                                               "Apportionment", "Preflight Checks"));

  const SheetContents& clients = sheet(sheets, "Client Totals");
  // Ann Lee's refund is kept and her payout is not: 100 - 10 = 90 gross, 97 - 10 = 87 net, 2
  // transactions. Cy Dunn's ZIP+4 is cut to its first five digits, and the client with the blank
  // ZIP comes first.
  EXPECT_EQ(clients.rows,
            (Rows{{"Client Name", "Zip Code", "Total Gross", "Total Net", "Transaction Count"},
                  {"Bo Park", "", "50.0", "48.5", "1"},
                  {"Ann Lee", "97201", "90.0", "87.0", "2"},
                  {"Cy Dunn", "97301", "30.0", "29.1", "1"}}));
  // Five columns, and the header plus three clients.
  EXPECT_EQ(clients.auto_filter, "A1:E4");
  // Bo Park has no ZIP, so the city stands in as the key of that row. Unmatched money gets a row
  // too, with no clients counted, so the net column still adds up to 184.0.
  EXPECT_EQ(sheet(sheets, "Zip Totals").rows,
            (Rows{{"Zip Code", "Total Gross", "Total Net", "Client Count", "Transaction Count"},
                  {"97201", "90.0", "87.0", "1", "2"},
                  {"97301", "30.0", "29.1", "1", "1"},
                  {"Portland", "50.0", "48.5", "1", "1"},
                  {"Unmatched", "20.0", "19.4", "0", "1"}}));
  // Source rows count the header as row 1, which puts Stranger, the third transaction, on row 4.
  EXPECT_EQ(
      sheet(sheets, "Unmatched").rows,
      (Rows{{"Source Row", "Client ID", "Name", "Description", "Best Effort Zip", "Gross", "Net"},
            {"4", "", "Stranger", "Cash", "no zip code found", "20.0", "19.4"}}));

  const SheetContents& apportionment = sheet(sheets, "Apportionment");
  // An ASSERT, because the fixed row indexes below would run past the end of a shorter sheet.
  ASSERT_EQ(apportionment.rows.size(), 17u);
  EXPECT_EQ(apportionment.auto_filter, "A1:G17");
  // Portland's share joins ZIP 97201 with the row keyed by the city name: 87.0 + 48.5 = 135.5, and
  // 135.5 / 184.0 = 73.64%.
  EXPECT_EQ(apportionment.rows[2], (std::vector<std::string>{"Portland", "135.5", "73.64%", "2"}));
  EXPECT_EQ(apportionment.rows[9],
            (std::vector<std::string>{"Total Net", "184.0", "100.00%", "4"}));
  // A blank row parts the totals from the list by ZIP. It reads back as an empty vector, not as a
  // row of empty strings.
  EXPECT_TRUE(apportionment.rows[10].empty());
  // Shares are of the whole net, unmatched money included: 87.0 / 184.0 = 47.28%, and 29.1 / 184.0
  // = 15.82% in the next check.
  EXPECT_EQ(apportionment.rows[13],
            (std::vector<std::string>{"97201", "87.0", "47.28%", "Yes", "Yes", "Yes", "Yes"}));
  EXPECT_EQ(apportionment.rows[14],
            (std::vector<std::string>{"97301", "29.1", "15.82%", "", "", "", "Yes"}));

  const SheetContents& checks = sheet(sheets, "Preflight Checks");
  // The header and one row for each of the five findings printed on the console, in the same
  // order, so index 4 is the fourth finding, the first of level info.
  ASSERT_EQ(checks.rows.size(), 6u);
  EXPECT_EQ(checks.rows[4],
            (std::vector<std::string>{
                "info", "Negative payout rows skipped",
                "1 payout row(s) with negative gross or net values were excluded."}));
}

TEST_F(Ziptally, ColumnReportComesBeforeTheSummaryAndDiagnosticsAddTheirSheet) {
  const ProcessResult result =
      ziptally(report_args("~/r.xlsx", {"--print-columns", "--diagnostics"}));
  ASSERT_EQ(result.status, 0) << result.err;
  // The path is printed with "~" already expanded, so the expected text needs the folder's full
  // path.
  EXPECT_EQ(result.out, std::string(COLUMN_REPORT) + "Wrote " + folder_.path("r.xlsx") + "\n" +
                            SUMMARY_AFTER_WROTE);
  const auto sheets = read_workbook(folder_.path("r.xlsx"));
  EXPECT_THAT(sheet_names(sheets),
              ElementsAre("Client Totals", "Zip Totals", "Unmatched", "Apportionment",
                          "Preflight Checks", "Match Diagnostics"));
  const SheetContents& diagnostics = sheet(sheets, "Match Diagnostics");
  ASSERT_EQ(diagnostics.rows.size(), 7u);  // the header and every transaction row
  EXPECT_EQ(diagnostics.auto_filter, "A1:L7");
  // The payout is the fourth transaction: index 4 after the header, but source row 5. It is listed
  // here although the totals leave it out, and its twelve cells match the filter's columns A to L.
  EXPECT_EQ(diagnostics.rows[4],
            (std::vector<std::string>{"5", "skipped payout", "", "Ann Lee", "", "no zip code found",
                                      "", "",
                                      "Transaction Type is payout and gross or net is "
                                      "negative.",
                                      "", "-90.0", "-90.0"}));
}

// Also covers a lookup that cannot be found: the run still succeeds with the same console output,
// and only the "Apportionment" sheet is left out. In zip-only mode --diagnostics adds no sheet.
TEST_F(Ziptally, ZipOnlyWritesTheZipTotalsAndTheApportionmentOnly) {
  folder_.write("lookup.csv", "Oregon,Trimet\n97301,\n");
  const struct {
    Args more;
    std::vector<std::string> sheets;
  } cases[] = {
      {{"--output-mode", "zip-only"}, {"Zip Totals", "Apportionment"}},
      {{"--output-mode=zip-only", "--diagnostics", "--apportionment-file", "~/lookup.csv"},
       {"Zip Totals", "Apportionment"}},
      {{"--output-mode", "zip-only", "--apportionment-file", "missing/lookup.xlsx"},
       {"Zip Totals"}},
      {{"--apportionment-file", "missing/lookup.xlsx"},
       {"Client Totals", "Zip Totals", "Unmatched", "Preflight Checks"}},
  };
  for (const auto& c : cases) {
    // Names the failing case by its arguments, since the checks are shared by all cases.
    SCOPED_TRACE(::testing::PrintToString(c.more));
    const ProcessResult result = ziptally(report_args("r.xlsx", c.more));
    ASSERT_EQ(result.status, 0) << result.err;
    // The mode changes nothing on the console.
    EXPECT_EQ(result.out, std::string("Wrote r.xlsx\n") + SUMMARY_AFTER_WROTE);
    // Each case writes over the same r.xlsx, so this also shows that no sheet of the previous case
    // survives.
    EXPECT_EQ(sheet_names(read_workbook(folder_.path("r.xlsx"))), c.sheets);
  }
  // The named lookup, not the one beside the program: only Salem's ZIP is in Oregon now.
  ASSERT_EQ(ziptally(report_args("r.xlsx", {"--apportionment-file", "~/lookup.csv"})).status, 0);
  const auto sheets = read_workbook(folder_.path("r.xlsx"));
  const SheetContents& apportionment = sheet(sheets, "Apportionment");
  // 97301 brings 29.1. The other 48.5 is Bo Park's row, keyed by the city Portland, which counts
  // for Oregon although this lookup does not list it: 77.6 / 184.0 = 42.17%.
  EXPECT_EQ(apportionment.rows[5], (std::vector<std::string>{"Oregon", "77.6", "42.17%", "2"}));
}

// Keeps every finding at level info and expects the "Preflight warnings" heading all the same, but
// no request for ZIP codes.
TEST_F(Ziptally, InfoFindingsAloneStillMakeTheWarningsBlock) {
  std::string transactions = "Client Name,Transaction Type,Amount,Net\n";
  // Ten matched sales make the one unmatched sale small: 1 of 11 by count and 1.00 of 101.00 by
  // net. That turns the unmatched finding from a warning into an info line. Bo Park, the client
  // without a ZIP, has no transactions here, so the ZIP warning stays away as well.
  for (int i = 0; i < 10; ++i) transactions += "Ann Lee,Sale,10.00,10.00\n";
  transactions += "Stranger,Sale,1.00,1.00\nAnn Lee,Payout,-5,-5\n";
  folder_.write("transactions.csv", transactions);
  const ProcessResult result = ziptally(report_args("r.xlsx"));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "Wrote r.xlsx\n"
            "Matched transactions: 10\n"
            "Unmatched transactions: 1\n"
            "Negative payout rows skipped: 1\n"
            "Preflight warnings:\n"
            "- [info] Some transactions are unmatched: 1 transaction(s) could not be assigned to a "
            "client record.\n"
            "- [info] Negative payout rows skipped: 1 payout row(s) with negative gross or net "
            "values were excluded.\n"
            "- [info] No transaction date column found: The app could not check whether the "
            "report is YTD, last year, or another date range.\n");
}

// Dates over a whole year long past leave nothing to report: neither block is printed, and the
// workbook has no "Preflight Checks" sheet.
TEST_F(Ziptally, WithoutFindingsNeitherBlockIsPrinted) {
  // Each choice here prevents a finding: the date column is present and spans 1999 from its first
  // day to its last, both names match clients with a ZIP, and no amount is negative.
  folder_.write("transactions.csv",
                "Date,Client Name,Amount,Net\n"
                "1999-01-01,Ann Lee,10.00,9.00\n"
                "1999-12-31,Cy Dunn,20.00,19.00\n");
  const ProcessResult result = ziptally(report_args("r.xlsx"));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "Wrote r.xlsx\n"
            "Matched transactions: 2\n"
            "Unmatched transactions: 0\n"
            "Negative payout rows skipped: 0\n");
  const auto sheets = read_workbook(folder_.path("r.xlsx"));
  EXPECT_THAT(sheet_names(sheets),
              ElementsAre("Client Totals", "Zip Totals", "Unmatched", "Apportionment"));
  // With nothing unmatched the sheet is still written, holding just its header, and the filter
  // covers that single row.
  EXPECT_EQ(sheet(sheets, "Unmatched").rows.size(), 1u);
  EXPECT_EQ(sheet(sheets, "Unmatched").auto_filter, "A1:G1");
}

// The tool must stop at the first unreadable input, before it touches the output path.
TEST_F(Ziptally, MissingInputIsNamedWithTheHomeFolderExpanded) {
  const std::string home = folder_.path().string();
  folder_.write("broken.xlsx", "not a workbook");
  const struct {
    Args args;
    std::string error;
  } cases[] = {
      {{"--clients", "~/nope.csv", "--transactions", "transactions.csv", "--output", "o/r.xlsx"},
       "Error: File not found: " + home + "/nope.csv\n"},
      {{"--clients", "clients.csv", "--transactions", "~/nope.tsv", "--output", "o/r.xlsx"},
       "Error: File not found: " + home + "/nope.tsv\n"},
      // The client file is read first: its error wins over the missing transaction file.
      {{"--clients", "broken.xlsx", "--transactions", "~/nope.tsv", "--output", "o/r.xlsx"},
       "Error: Could not read broken.xlsx: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const ProcessResult result = ziptally(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // Only the start is compared because the message for the broken workbook goes on with a detail
    // from the reader; the other two are given in full.
    EXPECT_THAT(result.err, StartsWith(c.error));
    // The output folder must not be created when the input fails.
    EXPECT_FALSE(fs::exists(folder_.path("o")));
  }
}

// Every amount counts as the number it is: numbers a workbook stores in exponent form, a minus
// sign (U+2212) before a refund; one no total could hold stops the run with the amount error.
TEST_F(Ziptally, ReadsEveryAmountAsTheNumberItIs) {
  fs::copy_file(
      test_support::source_path("engine/testdata/xlsx/libreoffice_exponent_transactions.xlsx"),
      folder_.path("exponent.xlsx"));
  {
    const ProcessResult result = ziptally(
        {"--clients", "clients.csv", "--transactions", "exponent.xlsx", "--output", "e.xlsx"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(sheet(read_workbook(folder_.path("e.xlsx")), "Client Totals").rows,
              (Rows{{"Client Name", "Zip Code", "Total Gross", "Total Net", "Transaction Count"},
                    {"Bo Park", "", "1000000000000000000000", "1000000000000000000000", "1"},
                    {"Ann Lee", "97201", "150.0", "150.0", "2"},
                    {"Cy Dunn", "97301", "0.0", "0.0", "1"}}));
  }
  {
    std::string minus_sign_refund = TRANSACTIONS;
    const std::string refund = "Ann Lee,Refund,Refund,-10.00,-10.00";
    minus_sign_refund.replace(minus_sign_refund.find(refund), refund.size(),
                              "Ann Lee,Refund,Refund,\u221210.00,\u2212$10.00");
    folder_.write("transactions.csv", minus_sign_refund);
    const ProcessResult result = ziptally(report_args("m.xlsx"));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(sheet(read_workbook(folder_.path("m.xlsx")), "Client Totals").rows[2],
              (std::vector<std::string>{"Ann Lee", "97201", "90.0", "87.0", "2"}));
  }
  for (const std::string& amount : {"1" + std::string(1000, '0'), std::string("1e308")}) {
    folder_.write("transactions.csv",
                  "Client Name,Amount,Net\nAnn Lee,1.00,1.00\nBo Park," + amount + ",1.00\n");
    const ProcessResult result = ziptally(report_args("big.xlsx"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: Could not parse amount: '" + amount + "'\n");
    EXPECT_FALSE(fs::exists(folder_.path("big.xlsx")));
  }
}

// Names and headers are printed with their control characters written visibly: a name can neither
// act on the terminal nor forge a line of the summary, which the window reads line by line. The
// workbook keeps each name as it is.
TEST_F(Ziptally, InputTextCannotActOnTheConsoleOrForgeALine) {
  const std::string escapes = "Eve\x1b]0;owned\x07\r\x1b[2J\x1b[1;1H";
  const std::string forged =
      "Bo\nPreflight warnings:\n- [warning] Injected finding: forged\n- Nobody";
  folder_.write("clients.csv", "Client Name,Zip\n\"" + escapes + "\",\n\"" + forged + "\",\n");
  folder_.write("transactions.csv",
                "Client Name,Amount,Net\n\"" + escapes + "\",10,9\n\"" + forged + "\",20,18\n");
  const ProcessResult result = ziptally(report_args("r.xlsx", {"--print-columns"}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out,
              HasSubstr("Please add zip codes to these clients:\n"
                        "- Bo\\nPreflight warnings:\\n- [warning] Injected finding: forged\\n- "
                        "Nobody\n"
                        "- Eve\\x1b]0;owned\\x07\\r\\x1b[2J\\x1b[1;1H\n"));
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; start < result.out.size(); start = end + 1) {
    end = result.out.find('\n', start);
    lines.push_back(result.out.substr(start, end - start));
  }
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Preflight warnings:"), 1);
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& line) { return line.starts_with("- [warning] Inj"); }),
      0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "- Nobody"), 0);
  for (unsigned char c : result.out) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << static_cast<int>(c);
  }

  const auto sheets = read_workbook(folder_.path("r.xlsx"));
  const Rows& totals = sheet(sheets, "Client Totals").rows;
  ASSERT_EQ(totals.size(), 3u);
  EXPECT_EQ(totals[1][0], forged);
}

// The error line quotes what the user typed and the file's headers; they cannot break it either.
TEST_F(Ziptally, TheErrorLineStaysOneLine) {
  folder_.write("clients.csv", "Client Name,\"Zip\nError: forged\",\x1b[31mRed\nAnn,97201,\n");
  const ProcessResult result =
      ziptally(report_args("r.xlsx", {"--client-name-column", "Name\x1b]2;t\x07"}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Error: Column override 'Name\\x1b]2;t\\x07' was not found. Available: Client Name, "
            "Zip\\nError: forged, \\x1b[31mRed\n");
}

// Paths and headers may begin with a dash: a value the option needs is the next argument.
TEST_F(Ziptally, ValuesThatBeginWithADashAreValues) {
  folder_.write("-c.csv", CLIENTS);
  folder_.write("-t.csv", "Client Name,-1.2,Net\nAnn Lee,100.00,97.00\n");
  const ProcessResult result = ziptally({"--clients", "-c.csv", "--transactions", "-t.csv",
                                         "--output", "-r.xlsx", "--gross-column", "-1.2"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, StartsWith("Wrote -r.xlsx\nMatched transactions: 1\n"));
  EXPECT_EQ(sheet(read_workbook(folder_.path("-r.xlsx")), "Client Totals").rows[1],
            (std::vector<std::string>{"Ann Lee", "97201", "100.0", "97.0", "1"}));
}

// A text longer than a worksheet cell holds never reaches the report: the run stops with a line
// that names the file, the row and the column. Texts the report does not show may be that long.
TEST_F(Ziptally, RefusesANameLongerThanACellHolds) {
  const std::string long_name(40000, 'n');
  folder_.write("clients.csv", std::string("Client Name,Zip,Notes\nAnn Lee,97201,") +
                                   std::string(40000, 'x') + "\n" + long_name + ",97202,\n");
  folder_.write("transactions.csv",
                "Client Name,Amount,Net\nAnn Lee,10,9\n" + long_name + ",20,18\n");
  const ProcessResult refused = ziptally(report_args("r.xlsx"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Error: Row 3 of clients.csv holds 40000 characters in column 'Client Name', more than "
            "the 32,767 a worksheet cell can hold. Shorten that cell and run again.\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_FALSE(fs::exists(folder_.path("r.xlsx")));

  folder_.write("transactions.csv", "Client Name,Amount,Net\nAnn Lee,10,9\n");
  folder_.write("clients.csv", std::string("Client Name,Zip,Notes\nAnn Lee,97201,") +
                                   std::string(40000, 'x') + "\n");
  EXPECT_EQ(ziptally(report_args("r.xlsx")).status, 0);
}

// Lists the report composes from names that each fit a cell (the duplicate names of a finding, the
// candidates of an unmatched row) are kept within a cell: the names that fit, then how many more.
TEST_F(Ziptally, ComposedListsOfLongNamesFitACell) {
  const std::string filler(6600, 'x');
  std::string clients = "Client Name,Zip\n";
  for (char k = 'a'; k <= 'f'; ++k) {
    const std::string name = std::string("Alpha Beta ") + k + filler;
    clients += name + ",97201\n" + name + ",97202\n";
  }
  folder_.write("clients.csv", clients);
  folder_.write("transactions.csv", "Client Name,Amount,Net\nAlpha Beta Zed,10,9\n");
  const ProcessResult result =
      ziptally(report_args("r.xlsx", {"--output-mode", "full", "--diagnostics"}));
  ASSERT_EQ(result.status, 0) << result.err;

  const auto workbook = read_workbook(folder_.path("r.xlsx"));
  for (const auto& contents : workbook) {
    for (const auto& row : contents.rows) {
      for (const std::string& cell : row) EXPECT_LE(cell.size(), 32767u) << contents.name;
    }
  }
  const std::string name_a = std::string("Alpha Beta a") + filler;
  const std::string name_b = std::string("Alpha Beta b") + filler;
  const std::string name_c = std::string("Alpha Beta c") + filler;
  const struct {
    std::string sheet, column, expected;
  } cases[] = {
      {"Preflight Checks", "Details",
       "These names appear more than once with different ZIP codes: " + name_a + ", " + name_b +
           ", " + name_c + ", " + std::string("Alpha Beta d") + filler +
           ", plus 2 more. That can make name-only matching ambiguous."},
      {"Match Diagnostics", "Likely Client Candidates",
       name_a + " (97201); " + name_a + " (97202); " + name_b + " (97201); " + name_b +
           " (97202); plus 1 more"},
  };
  for (const auto& c : cases) {
    const auto& rows = sheet(workbook, c.sheet).rows;
    const auto column = std::find(rows[0].begin(), rows[0].end(), c.column) - rows[0].begin();
    std::vector<std::string> found;
    for (std::size_t r = 1; r < rows.size(); ++r) {
      if (static_cast<std::size_t>(column) < rows[r].size() &&
          rows[r][column].find("Alpha Beta") != std::string::npos) {
        found.push_back(rows[r][column]);
      }
    }
    EXPECT_EQ(found, std::vector<std::string>{c.expected}) << c.sheet;
  }
}

// A write that fails after the column report keeps the report on screen and prints no summary.
TEST_F(Ziptally, FailedWriteKeepsTheColumnReportAndPrintsNoSummary) {
  // A plain file stands where the output path needs a folder, so creating that folder fails even
  // for a user who may write anywhere.
  folder_.write("blocker", "a file where a folder is needed");
  const ProcessResult result = ziptally(report_args("blocker/r.xlsx", {"--print-columns"}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, COLUMN_REPORT);
  EXPECT_THAT(result.err, StartsWith("Error: Could not create folder blocker: "));
  EXPECT_THAT(result.err, HasSubstr("Not a directory"));
  // One line break means the whole error is a single line.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
}

// The file size limit makes writing the new workbook fail part-way; the workbook already at the
// path stays as it was and no partial file is left beside it.
TEST_F(Ziptally, FailedWriteLeavesTheExistingWorkbookUntouched) {
  // The first workbook has the diagnostics sheet and the second run does not ask for it. Had the
  // second write gone through, the bytes would differ and the comparison below would notice.
  ASSERT_EQ(ziptally(report_args("r.xlsx", {"--diagnostics"})).status, 0);
  const std::string before = folder_.read("r.xlsx");
  // The folder listing is what reveals a leftover temporary file, whatever its name.
  const std::vector<std::string> files_before = folder_.listing();

  // The limit is in blocks of 512 bytes; ignoring the signal makes the write fail instead.
  Args shell_args = {"-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\" \"$@\"", ZIPTALLY_PATH};
  // After -c and the script, the shell takes the next argument as $0 and the rest as "$@", so the
  // script runs the tool with these arguments. The limit of 2 blocks is 1024 bytes, too few for
  // the workbook. exec puts the tool in the shell's place, keeping the limit and the ignored
  // signal, and its exit status comes back directly.
  for (const std::string& arg : report_args("r.xlsx")) shell_args.push_back(arg);
  const ProcessResult result = ziptally(shell_args, "/bin/sh");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, StartsWith("Error: Could not write r.xlsx: File too large"));
  EXPECT_EQ(folder_.read("r.xlsx"), before);
  EXPECT_EQ(folder_.listing(), files_before);
}

// A transaction report of `rows` rows that all stay unmatched: the "Unmatched" sheet then holds one
// row more, its header.
std::string unmatched_rows(std::size_t rows) {
  std::string text = "Client Name,Description,Transaction Type,Amount,Net\n";
  text.reserve(text.size() + rows * 26);
  for (std::size_t i = 0; i < rows; ++i) text += "Stranger,,Sale,1.00,0.97\n";
  return text;
}

// The rows of one sheet as written, counted in its part: the sheets are too long to read whole.
std::size_t written_rows(const std::string& workbook, const std::string& part) {
  const std::optional<std::string> xml =
      test_support::part_bytes(test_support::archive_parts(workbook), part);
  if (!xml) return 0;
  std::size_t rows = 0;
  for (std::size_t at = xml->find("<row "); at != std::string::npos;
       at = xml->find("<row ", at + 5))
    ++rows;
  return rows;
}

// A worksheet holds 1,048,576 rows, its header included; a longer sheet is refused before anything
// is written, with the way out named, instead of being cut short by the program that opens it.
TEST_F(Ziptally, RefusesASheetLongerThanAWorksheetHolds) {
  folder_.write("r.xlsx", "the workbook of an earlier run");
  const struct {
    std::size_t transactions;
    Args more;
    std::string error;  // "" for a run that writes the workbook
    std::size_t unmatched_sheet_rows;
  } cases[] = {
      {1048575, {}, "", 1048576},
      {1048576,
       {"--summary-json", "s.json"},
       "Error: The \"Unmatched\" sheet would hold 1,048,577 rows, more than a worksheet holds "
       "(1,048,576, header row included), so nothing was written. Run with --output-mode "
       "zip-only, which writes no sheets of one row per transaction or client, or split the "
       "transaction report into shorter periods.\n",
       0},
      {1048576, {"--diagnostics"}, "Error: The \"Unmatched\" sheet would hold 1,048,577 rows", 0},
      {1048576, {"--output-mode", "zip-only"}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.transactions) + ::testing::PrintToString(c.more));
    folder_.write("transactions.csv", unmatched_rows(c.transactions));
    const std::string before = folder_.read("r.xlsx");
    const ProcessResult result = ziptally(report_args("r.xlsx", c.more));
    if (c.error.empty()) {
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_THAT(result.out,
                  HasSubstr("Unmatched transactions: " + std::to_string(c.transactions) + "\n"));
      // The third sheet is "Unmatched" in the full mode; the zip-only mode has two.
      EXPECT_EQ(written_rows(folder_.path("r.xlsx"), "xl/worksheets/sheet3.xml"),
                c.unmatched_sheet_rows);
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_THAT(result.err, StartsWith(c.error));
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
      EXPECT_EQ(folder_.read("r.xlsx"), before);
      EXPECT_FALSE(fs::exists(folder_.path("s.json")));
    }
  }
}

// Installed, the tool finds the lookup workbook beside itself as it does in the build tree.
TEST_F(Ziptally, InstalledToolReadsTheLookupBesideIt) {
  // A second folder, so that the installed files stay apart from the inputs and the workbook in
  // folder_.
  TempFolder prefix;
  const ProcessResult install =
      run_program(CMAKE_PROGRAM, {"--install", LEDGERLOOM_BINARY_DIR, "--component", "resources",
                                  "--prefix", prefix.path().string()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  std::string installed;
  // Searches the whole tree, so the test does not depend on which subfolder the program is
  // installed in.
  for (const auto& entry : fs::recursive_directory_iterator(prefix.path())) {
    if (entry.path().filename() == "ziptally") installed = entry.path().string();
  }
  ASSERT_FALSE(installed.empty());
  EXPECT_TRUE(fs::is_regular_file(fs::path(installed).parent_path() / "config" /
                                  "apportionment_zips.xlsx"));

  // Runs the installed copy instead of the built one. The "Apportionment" sheet is the proof that
  // its lookup was found, since a run without a lookup succeeds but leaves that sheet out.
  const ProcessResult result =
      ziptally(report_args("r.xlsx", {"--output-mode", "zip-only"}), installed);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(sheet_names(read_workbook(folder_.path("r.xlsx"))),
              ElementsAre("Zip Totals", "Apportionment"));
}

// --- The audit sheets ------------------------------------------------------------------------

const std::vector<std::string> AUDIT_SHEETS = {"Audit", "Monthly Coverage",
                                               "Apportionment Worksheet"};

// The bytes of every part of a workbook but its worksheets from `first_sheet` on.
std::map<std::string, std::string> parts_before_sheet(const std::string& path,
                                                      std::size_t first_sheet) {
  std::map<std::string, std::string> parts;
  // Taken by non-const reference so that the bytes can be moved into the map instead of copied.
  for (test_support::ArchivePart& part : test_support::archive_parts(path)) {
    const std::string& name = part.name;
    if (name.starts_with("xl/worksheets/sheet")) {
      // The prefix "xl/worksheets/sheet" is 19 characters long, and stoul stops at the dot:
      // "sheet12.xml" gives 12. Comparing numbers, not names, keeps sheet 10 from sorting before
      // sheet 2.
      const std::size_t number = std::stoul(name.substr(19));
      if (number >= first_sheet) continue;
    } else if (name != "xl/styles.xml") {
      continue;  // the workbook and the lists of parts name the sheets added
    }
    // Styles are compared along with the sheets, because cells refer to them by index: equal sheet
    // bytes mean the same look only while the styles are equal too.
    parts.emplace(name, std::move(part.bytes));
  }
  return parts;
}

// The "Status" cell of every control total on the "Audit" sheet.
std::vector<std::string> control_statuses(const SheetContents& audit) {
  // Scans the sheet as a series of tables. A row starting with "Check" is the header that opens a
  // table of control totals, an empty row closes it, and rows outside such a table are passed
  // over, so the files listed at the top of the sheet are not taken for checks.
  std::vector<std::string> statuses;
  bool in_totals = false;
  for (const auto& row : audit.rows) {
    if (!row.empty() && row[0] == "Check") {
      in_totals = true;
    } else if (row.empty()) {
      in_totals = false;
    } else if (in_totals) {
      // Status is the fifth cell. at() throws on a shorter row, so a row that lost its status
      // fails the test instead of being skipped.
      statuses.push_back(row.at(4));
    }
  }
  return statuses;
}

// With the audit, the same run prints the same lines and writes the same report sheets, byte for
// byte, and then the audit's sheets, whose control totals all hold.
TEST_F(Ziptally, AuditAddsItsSheetsAndChangesNothingElse) {
  // Gives the audit awkward input: two identical sales, a gap with nothing in February, an
  // unmatched name, and a payout whose date cannot be read.
  folder_.write("dated.csv",
                "Date,Client Name,Amount,Net,Transaction Type\n"
                "2025-01-05,Ann Lee,100.00,97.00,Sale\n"
                "2025-01-05,Ann Lee,100.00,97.00,Sale\n"
                "2025-03-09,Stranger,20.00,19.40,Sale\n"
                "never,Cy Dunn,-5.00,-5.00,Payout\n");
  // The fourth run names a lookup that does not exist, which gives a report without
  // "Apportionment" outside zip-only mode.
  const std::vector<Args> runs = {
      {},
      {"--diagnostics", "--print-columns"},
      {"--output-mode", "zip-only"},
      {"--apportionment-file", "nothing-here.csv"},
      {"--transactions", "dated.csv"},
      {"--clients", LEDGERLOOM_SOURCE_DIR "/examples/clients.csv", "--transactions",
       LEDGERLOOM_SOURCE_DIR "/examples/transactions.csv", "--diagnostics"},
  };
  for (const Args& more : runs) {
    SCOPED_TRACE(::testing::PrintToString(more));
    const ProcessResult plain = ziptally(report_args("plain.xlsx", more));
    Args audited_args = more;
    audited_args.push_back("--with-audit");
    const ProcessResult audited = ziptally(report_args("audited.xlsx", audited_args));
    // An ASSERT, since without the plain workbook there is nothing to compare the audited one
    // with.
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(audited.status, 0);
    EXPECT_EQ(audited.err, plain.err);
    std::string expected_out = plain.out;
    // "plain.xlsx" is 10 characters long. The file name is the one difference allowed between the
    // two outputs; if it were not printed, find would return npos and replace would throw.
    expected_out.replace(expected_out.find("plain.xlsx"), 10, "audited.xlsx");
    EXPECT_EQ(audited.out, expected_out);

    const auto plain_sheets = read_workbook(folder_.path("plain.xlsx"));
    const auto audited_sheets = read_workbook(folder_.path("audited.xlsx"));
    std::vector<std::string> names = sheet_names(plain_sheets);
    const std::size_t report_sheets = names.size();
    const bool apportioned = std::find(names.begin(), names.end(), "Apportionment") != names.end();
    // "Apportionment Worksheet" is last in AUDIT_SHEETS, so ending the range one earlier drops it
    // when the report has no "Apportionment" sheet. The order of that list therefore matters.
    names.insert(names.end(), AUDIT_SHEETS.begin(), AUDIT_SHEETS.end() - (apportioned ? 0 : 1));
    EXPECT_EQ(sheet_names(audited_sheets), names);
    // Report sheets come first in both workbooks. With five of them the audit starts at sheet 6,
    // so sheets 1 to 5 and the styles are compared.
    EXPECT_EQ(parts_before_sheet(folder_.path("audited.xlsx"), report_sheets + 1),
              parts_before_sheet(folder_.path("plain.xlsx"), report_sheets + 1));

    const std::vector<std::string> statuses = control_statuses(sheet(audited_sheets, "Audit"));
    // The exact number matters: with an empty list the check that all statuses are "OK" would pass
    // without having looked at anything.
    EXPECT_EQ(statuses.size(), apportioned ? 21u : 11u);
    // std::count returns a signed number, hence the cast of the size.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "OK"),
              static_cast<std::ptrdiff_t>(statuses.size()));
  }
}

// With the filing figures, the same run prints the same lines and writes the same sheets before
// them, byte for byte, with or without the audit; the style sheet only gains the four-decimal
// format the factors show, and only where there are factors: without a lookup there are none.
TEST_F(Ziptally, FilingAddsItsSheetLastAndChangesNothingElse) {
  const std::vector<Args> runs = {
      {},
      {"--with-audit"},
      {"--output-mode", "zip-only", "--diagnostics"},
      {"--apportionment-file", "nothing-here.csv"},
      {"--clients", LEDGERLOOM_SOURCE_DIR "/examples/clients.csv", "--transactions",
       LEDGERLOOM_SOURCE_DIR "/examples/transactions.csv", "--with-audit", "--diagnostics"},
  };
  for (const Args& more : runs) {
    SCOPED_TRACE(::testing::PrintToString(more));
    const ProcessResult plain = ziptally(report_args("plain.xlsx", more));
    Args filing_args = more;
    filing_args.push_back("--with-filing");
    const ProcessResult filed = ziptally(report_args("filed.xlsx", filing_args));
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(filed.status, 0);
    EXPECT_EQ(filed.err, plain.err);
    std::string expected_out = plain.out;
    expected_out.replace(expected_out.find("plain.xlsx"), 10, "filed.xlsx");
    EXPECT_EQ(filed.out, expected_out);

    std::vector<std::string> names = sheet_names(read_workbook(folder_.path("plain.xlsx")));
    const std::size_t sheets_before = names.size();
    names.push_back("Filing Figures");
    EXPECT_EQ(sheet_names(read_workbook(folder_.path("filed.xlsx"))), names);

    std::map<std::string, std::string> plain_parts =
        parts_before_sheet(folder_.path("plain.xlsx"), sheets_before + 1);
    std::map<std::string, std::string> filed_parts =
        parts_before_sheet(folder_.path("filed.xlsx"), sheets_before + 1);
    EXPECT_EQ(plain_parts.extract("xl/styles.xml").mapped(), styles_xml());
    const bool has_lookup = std::find(more.begin(), more.end(), "nothing-here.csv") == more.end();
    EXPECT_EQ(filed_parts.extract("xl/styles.xml").mapped(), styles_xml(has_lookup));
    EXPECT_EQ(filed_parts, plain_parts);
  }
}

// The inputs' fingerprints on the "Audit" sheet are those the system's own tools give.
TEST_F(Ziptally, AuditFingerprintsAreThoseOfSha256sumAndStat) {
  folder_.write("lookup.csv", "Portland,Trimet,Oregon,Trimet (partial)\n97201,97201,97201,97301\n");
  // Sets a known modification time, so that one expected stamp can be written out below.
  ASSERT_EQ(
      run_program("/usr/bin/touch", {"-d", "2024-02-29 13:14:15 UTC", folder_.path("clients.csv")})
          .status,
      0);
  const ProcessResult result =
      ziptally(report_args("r.xlsx", {"--with-audit", "--apportionment-file", "~/lookup.csv"}));
  ASSERT_EQ(result.status, 0) << result.err;
  const auto sheets = read_workbook(folder_.path("r.xlsx"));
  const SheetContents& audit = sheet(sheets, "Audit");
  // Index 1 is the header of the file table and 2 to 4 are the three inputs, so five rows are
  // needed before any is read.
  ASSERT_GE(audit.rows.size(), 5u);
  EXPECT_EQ(audit.rows[1][0], "File");
  // given is the path as typed on the command line, which the sheet must show with its "~" kept;
  // file is where the test finds it. rows_read leaves out the header: 3 clients, 6 transactions, 1
  // lookup row.
  const struct {
    std::string label;
    std::string given;
    std::string file;
    std::string rows_read;
  } files[] = {{"Client list", "clients.csv", "clients.csv", "3"},
               {"Transaction report", "transactions.csv", "transactions.csv", "6"},
               {"Apportionment lookup", "~/lookup.csv", "lookup.csv", "1"}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(files[i].label);
    const std::vector<std::string>& row = audit.rows[2 + i];
    const std::string path = folder_.path(files[i].file);
    // Each tool ends its output with a line break, so one is added to the cells before comparing.
    // sha256sum prints the path after the digest, so only the first 64 characters, the hexadecimal
    // digest, are used.
    const ProcessResult sum = run_program("/usr/bin/sha256sum", {path});
    const ProcessResult size = run_program("/usr/bin/stat", {"-c", "%s", path});
    const ProcessResult modified =
        run_program("/usr/bin/date", {"-u", "-r", path, "+%Y-%m-%dT%H:%M:%SZ"});
    ASSERT_GE(row.size(), 6u);
    EXPECT_EQ(row[0], files[i].label);
    EXPECT_EQ(row[1], files[i].given);
    EXPECT_EQ(row[2] + "\n", size.out);
    EXPECT_EQ(row[3] + "\n", modified.out);
    EXPECT_EQ(row[4], sum.out.substr(0, 64));
    EXPECT_EQ(row[5], files[i].rows_read);
  }
  // Checks against a fixed text as well, so the stamp's form and its time zone do not rest on the
  // date command alone.
  EXPECT_EQ(audit.rows[2][3], "2024-02-29T13:14:15Z");
  // No date column: the transaction report's first and last date are "(none)".
  EXPECT_EQ(audit.rows[3].at(6), "(none)");
}

}  // namespace
}  // namespace ledgerloom::test
