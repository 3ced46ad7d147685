/*
 * Runs correlate on small tables built in memory and checks which rows match, what they add up to,
 * how each row is explained and which error stops a bad run. Most tests share a fixed date and
 * arguments that name a lookup path meant not to exist, so their results rest on the tables given.
 * The last tests work on thousands or hundreds of generated rows and compare the engine's result
 * with a plainer calculation made in the test. Throughout, a row's number is its table index plus
 * 2, because the header counts as row 1.
 */
#include "engine/report/correlation.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>

#include "engine/base/error.h"
#include "engine/base/paths.h"
#include "engine/testing/test_support.h"

namespace ledgerloom {
namespace {

using test_support::make_table;

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// Passed as the current date to every run, so that no result depends on the clock of the machine.
const std::chrono::year_month_day TODAY{year(2026), month(3), day(1)};

// Returns fresh arguments that a test may change further, such as the thread count or delimiter.
// Leaving the path unset instead would make correlate record the default lookup path, as a later
// test shows.
ReportArgs no_lookup() {
  ReportArgs args;
  args.apportionment_file = "/nonexistent/apportionment_zips.xlsx";
  return args;
}

// Searches by source row rather than by position, so the caller needs no assumption about the
// order of the diagnostics. A missing row throws, which fails the test at once instead of
// comparing against some default entry.
DiagnosticsView diagnostics_of(const CorrelationResult& r, std::size_t source_row) {
  for (std::size_t i = 0; i < r.diagnostics.size(); ++i) {
    if (r.diagnostics[i].source_row(*r.transactions) == source_row) return r.diagnostics_view(i);
  }
  throw std::runtime_error("no diagnostics row");
}

TEST(Correlate, EveryRowEndsMatchedUnmatchedOrSkipped) {
  const Table clients = make_table({"Client Name", "Zip"}, {{"Ann Lee", "97201"}});
  // The Type cells probe the payout rule from several sides. Only the -500.00 row is skipped:
  // blanks and capitals around " PAYOUT " do not matter, a positive Payout is kept, and so are a
  // negative Refund and a negative "Payout Reversal", whose type is not exactly payout.
  const Table transactions = make_table({"Client Name", "Amount", "Net", "Type"},
                                        {{"Ann Lee", "10.00", "9.50", "Sale"},
                                         {"Bob Stone", "5", "4", "Sale"},
                                         {"Ann Lee", "-500.00", "-500.00", " PAYOUT "},
                                         {"Ann Lee", "20", "19", "Payout"},
                                         {"Ann Lee", "-20.00", "-19.00", "Refund"},
                                         {"Ann Lee", "-1", "-1", "Payout Reversal"}});
  const CorrelationResult r = correlate(clients, transactions, no_lookup(), TODAY);
  // The three outcomes add up to all the rows: 4 matched, 1 unmatched and 1 skipped make 6.
  EXPECT_EQ(r.matched_count(), 4u);
  EXPECT_EQ(r.unmatched.size(), 1u);
  EXPECT_EQ(r.metadata.skipped_negative_count, 1u);
  // These are the -20.00 refund and the -1 reversal, which are counted here but still matched and
  // totalled.
  EXPECT_EQ(r.metadata.negative_non_payout_count, 2u);
  ASSERT_EQ(r.diagnostics.size(), 6u);
  // Skipped and unmatched rows also keep their place, so entry i describes table row i, numbered i
  // + 2.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(r.diagnostics_view(i).source_row, i + 2);
  EXPECT_EQ(diagnostics_of(r, 3).status, MatchStatus::unmatched);
  EXPECT_EQ(diagnostics_of(r, 4).status, MatchStatus::skipped_payout);
  EXPECT_EQ(diagnostics_of(r, 4).method_or_reason, SKIPPED_PAYOUT_REASON);
  EXPECT_EQ(diagnostics_of(r, 5).status, MatchStatus::matched);
  ASSERT_EQ(r.client_totals.size(), 1u);
  EXPECT_EQ(r.client_totals[0].gross.to_string(), "9.00");  // 10 + 20 - 20 - 1
  EXPECT_EQ(r.client_totals[0].count, 4u);
  // The unmatched total is expected as the last ZIP entry. It counts Bo Stone's row alone; the
  // skipped payout is not in it.
  EXPECT_EQ(r.zip_totals.back().zip_code, "Unmatched");
  EXPECT_EQ(r.zip_totals.back().transactions, 1u);
}

TEST(Correlate, WithoutTypeColumnNoRowIsSkipped) {
  const Table clients = make_table({"Client Name", "Zip"}, {{"Ann Lee", "97201"}});
  const Table transactions =
      make_table({"Client Name", "Amount", "Net"}, {{"Ann Lee", "-500", "-500"}});
  const CorrelationResult r = correlate(clients, transactions, no_lookup(), TODAY);
  // The same -500 that a payout type would have skipped is counted as a negative non-payout and
  // matched, since there is no type to judge it by.
  EXPECT_EQ(r.metadata.skipped_negative_count, 0u);
  EXPECT_EQ(r.metadata.negative_non_payout_count, 1u);
  EXPECT_EQ(r.matched_count(), 1u);
}

TEST(Correlate, SharedKeyTotalsUnderTheLastClientAtTheFirstPosition) {
  // Both clients have the same name and so one key. The row is matched to the first of them,
  // 97201, while the single total for that key carries the ZIP of the last, 97202.
  const Table clients =
      make_table({"Client Name", "Zip"}, {{"John Smith", "97201"}, {"John Smith", "97202"}});
  const Table transactions =
      make_table({"Client Name", "Amount", "Net"}, {{"John Smith", "1", "1"}});
  const CorrelationResult r = correlate(clients, transactions, no_lookup(), TODAY);
  EXPECT_EQ(r.diagnostics_view(0).matched_client_zip, "97201");
  ASSERT_EQ(r.client_totals.size(), 1u);
  EXPECT_EQ(r.client_totals[0].zip_code, "97202");
}

TEST(Correlate, ClientTotalsSortByZipThenNameAndMissingZipNamesAreListed) {
  // The ZIP cells cover a plain ZIP, an empty one, one of only four digits and one with a
  // four-digit extension. The clients are listed in an order that differs from the expected
  // result, so a missing sort would show.
  const Table clients = make_table({"Client Name", "Zip", "City"}, {{"zed", "97202", ""},
                                                                    {"Amy", "97202", ""},
                                                                    {"Bo", "", "Portland"},
                                                                    {"Cy", "9720", ""},
                                                                    {"al", "97201-1234", ""}});
  std::vector<std::vector<std::string>> rows;
  // Bo pays twice, which checks that a client without a usable ZIP is still listed once.
  for (const char* name : {"zed", "Amy", "Bo", "Cy", "al", "Bo"}) rows.push_back({name, "1", "1"});
  const Table transactions = make_table({"Client Name", "Amount", "Net"}, rows);
  const CorrelationResult r = correlate(clients, transactions, no_lookup(), TODAY);
  std::vector<std::string> names;
  for (const auto& t : r.client_totals) names.push_back(t.name);
  // Bo and Cy have no usable ZIP and come first, then al under 97201, then Amy before zed within
  // 97202.
  EXPECT_EQ(names, (std::vector<std::string>{"Bo", "Cy", "al", "Amy", "zed"}));
  EXPECT_EQ(r.metadata.missing_zip_clients, (std::vector<std::string>{"Bo", "Cy"}));
}

TEST(Correlate, FailsOnEmptyTablesAndUnreadableAmounts) {
  const Table clients = make_table({"Client Name", "Zip"}, {{"Ann", "97201"}});
  const Table empty_clients = make_table({"Client Name", "Zip"}, {});
  // The bad amount sits in a Payout row on purpose: the type does not spare the row from having
  // its amount read.
  const Table transactions =
      make_table({"Client Name", "Amount", "Net", "Type"}, {{"Ann", "1.2.3", "1", "Payout"}});
  const Table empty_transactions = make_table({"Client Name", "Amount", "Net"}, {});
  // Turns both outcomes of a run into text, so a run that unexpectedly succeeds fails the
  // comparison with "no error".
  auto message = [&](const Table& c, const Table& t) {
    try {
      correlate(c, t, no_lookup(), TODAY);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // Both tables are empty here, and the client table's message wins, which fixes the order of the
  // two checks.
  EXPECT_EQ(message(empty_clients, empty_transactions), "Client spreadsheet has no data rows.");
  EXPECT_EQ(message(clients, empty_transactions), "Transaction spreadsheet has no data rows.");
  EXPECT_EQ(message(clients, transactions), "Could not parse amount: '1.2.3'");
}

// The client index built from the client table while the transactions are read is the one the
// pass would build, and what fails fails in the pass's order: the transaction table's and the
// columns' errors before a client row's.
TEST(Correlate, AClientIndexBuiltEarlyChangesNeitherResultNorErrors) {
  // Bo Stone has no ID and no ZIP, and Cy Park has no city, so the index is also compared where
  // fields are blank.
  const Table clients =
      make_table({"ID", "Client Name", "Zip", "City"}, {{"C1", "Ann Lee", "97201", "Portland"},
                                                        {"", "Bo Stone", "", "Gresham"},
                                                        {"C3", "Cy Park", "97203", ""}});
  // The second data row, numbered 3, has a ZIP but no name. This is the client row error that must
  // give way to errors about the transaction table and the columns.
  const Table nameless = make_table({"Client Name", "Zip"}, {{"Ann Lee", "97201"}, {"", "97202"}});
  // The rows reach the index in different ways: the first has only the ID C3, the next two only
  // names, and the last name is on no client row.
  const Table transactions =
      make_table({"Customer ID", "Client Name", "Amount", "Net"}, {{"C3", "", "5", "4"},
                                                                   {"", "Ann Lee", "10.50", "9"},
                                                                   {"", "Bo Stone", "1", "1"},
                                                                   {"", "Stranger", "2", "2"}});
  const Table empty_transactions = make_table({"Client Name", "Amount", "Net"}, {});
  ReportArgs named_zip = no_lookup();
  // Neither table has a column of this name, so the run must stop over the column even though the
  // client table also has a row without a name.
  named_zip.zip_column = "Postcode";
  // Flattens a run into one string, either its diagnostics and client totals or its error, so that
  // the two ways of building the index can be compared with a single equality.
  const auto outcome = [](const Table& c, const Table& t, const ReportArgs& args, bool early) {
    // The arguments are const and shared by the cases, so the thread count is set on a copy. Both
    // ways get the same count, which leaves the early index as the only difference.
    ReportArgs threaded = args;
    threaded.threads = 3;
    try {
      Progress unreported;
      // The early index is a temporary of this full expression, so it lives until correlate has
      // returned.
      const CorrelationResult r =
          early ? correlate(c, t, threaded, TODAY, unreported, EarlyClientIndex(c, threaded, 3))
                : correlate(c, t, threaded, TODAY);
      std::ostringstream text;
      for (std::size_t i = 0; i < r.diagnostics.size(); ++i) {
        const DiagnosticsView d = r.diagnostics_view(i);
        text << d.matched_client << "/" << d.matched_client_zip << "/" << d.method_or_reason << ";";
      }
      for (const ClientTotal& total : r.client_totals) {
        text << total.name << " " << total.city << " " << total.gross.to_string() << ";";
      }
      return text.str();
    } catch (const Error& e) {
      return std::string("error: ") + e.what();
    }
  };
  // The members are references, and one of them is bound to the temporary that no_lookup returns.
  // Braced initialisation of an aggregate extends that temporary's life to that of the array, so
  // the loop below may still read it.
  const struct {
    const Table& clients;
    const Table& transactions;
    const ReportArgs& args;
    std::string_view expected;  // a part of the outcome
  } cases[] = {
      {clients, transactions, no_lookup(), "Ann Lee/97201/exact client name;"},
      {nameless, transactions, no_lookup(), "error: Client row 3 is missing a client name."},
      {nameless, empty_transactions, no_lookup(),
       "error: Transaction spreadsheet has no data rows."},
      {nameless, transactions, named_zip, "error: "},
  };
  for (const auto& c : cases) {
    const std::string built_in_turn = outcome(c.clients, c.transactions, c.args, false);
    SCOPED_TRACE(built_in_turn);
    // Checks the ordinary run against a known text first; without it, two runs that were wrong in
    // the same way would pass the equality below.
    EXPECT_NE(built_in_turn.find(c.expected), std::string::npos);
    EXPECT_EQ(outcome(c.clients, c.transactions, c.args, true), built_in_turn);
  }
}

// With a delimiter other than the comma, an amount such as "100,50" is a decimal comma that the
// amount rule would read as 10050: the run is refused. With the comma delimiter nothing changes.
TEST(Correlate, RefusesDecimalCommasOnlyWhenAnotherDelimiterWasChosen) {
  const Table clients = make_table({"Client Name", "Zip"}, {{"Ann", "97201"}});
  const struct {
    char delimiter;
    const char* gross;
    const char* net;
    const char* error;  // "" for a run that totals `gross`
    const char* total;
  } cases[] = {
      {';', "100,50", "97.50", "Row 3 of t.csv has the amount '100,50' in column 'Amount'", ""},
      {';', "100.50", "-2,25", "Row 3 of t.csv has the amount '-2,25' in column 'Net'", ""},
      {'\t', " 7,10 ", "7", "Row 3 of t.csv has the amount ' 7,10 ' in column 'Amount'", ""},
      {';', "1,000", "1.000", "", "1001"},  // a thousands separator
      {';', "1,000.50", "1", "", "1001.50"},
      {',', "100,50", "1", "", "10051"},  // the comma delimiter: read as it always was
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gross);
    ReportArgs args = no_lookup();
    // The path gives the error message its file name, "t.csv". The table itself is built in
    // memory.
    args.transactions = GivenPath("t.csv");
    args.transactions_format.delimiter = c.delimiter;
    // The row under test is the second data row, hence "Row 3" in the messages. The first row adds
    // 1 to the total, so "1,000" gives 1001, and "100,50" under the comma delimiter is read as
    // 10050 and gives 10051.
    const Table transactions =
        make_table({"Client Name", "Amount", "Net"}, {{"Ann", "1", "1"}, {"Ann", c.gross, c.net}});
    try {
      const CorrelationResult result = correlate(clients, transactions, args, TODAY);
      // Reaching this line means that the run succeeded, which is right only for the cases with an
      // empty error text.
      EXPECT_EQ(c.error, std::string()) << "no error";
      ASSERT_EQ(result.client_totals.size(), 1u);
      EXPECT_EQ(result.client_totals[0].gross.to_plain_string(), c.total);
    } catch (const Error& e) {
      // For a case that expects no error this check passes with any message, because every string
      // starts with the empty string. The next check is the one that fails such a case.
      EXPECT_TRUE(std::string(e.what()).starts_with(c.error)) << e.what();
      EXPECT_NE(c.error, std::string());
      EXPECT_TRUE(std::string(e.what()).ends_with(
          ": the file seems to use decimal commas, which would be read as thousands separators. "
          "Export the amounts with a decimal point and run again."));
    }
  }
}

TEST(Correlate, SwappedFilesAreReportedBeforeMissingColumns) {
  // Each table holds the other's columns: the clients have amounts but no ZIP, the transactions a
  // ZIP but no amounts. Both would also fail for missing columns, so the message shows which check
  // runs first.
  const Table clients = make_table({"Name", "Amount", "Net"}, {{"Ann", "1", "1"}});
  const Table transactions = make_table({"Client Name", "Zip"}, {{"Ann", "97201"}});
  // The inner handler checks the wording and rethrows, so that EXPECT_THROW can still see the
  // exception and check its type. A run that does not throw fails there too.
  EXPECT_THROW(
      {
        try {
          correlate(clients, transactions, no_lookup(), TODAY);
        } catch (const Error& e) {
          EXPECT_NE(std::string(e.what()).find("appear to be reversed"), std::string::npos);
          throw;
        }
      },
      Error);
}

TEST(LikelyClientCandidates, ScoresContainmentAndSharedWords) {
  // "Walter Smith" lies within "Walter Smith Jr" and itself contains "Smith", so two clients match
  // in part and neither is chosen. "Lee" shares nothing with it and must stay off the candidate
  // list.
  const Table clients = make_table({"Client Name", "Zip"},
                                   {{"Walter Smith Jr", "97201"}, {"Smith", ""}, {"Lee", "97202"}});
  const Table transactions = make_table({"Client Name", "Description", "Amount", "Net"},
                                        {{"Walter Smith", "", "1", "1"}, {"", "", "1", "1"}});
  const CorrelationResult r = correlate(clients, transactions, no_lookup(), TODAY);
  EXPECT_EQ(r.diagnostics_view(0).method_or_reason,
            "More than one partial client-name match was found.");
  EXPECT_EQ(r.diagnostics_view(0).candidates, "Smith (no zip); Walter Smith Jr (97201)");
  // The second row has neither name nor description, so there is nothing to search with and the
  // list stays empty.
  EXPECT_EQ(r.diagnostics_view(1).candidates, "");
}

TEST(Correlate, DiagnosticsReadTheirTextsBackFromTheTablesAndTheResult) {
  const Table clients = make_table({"Client Name", "Zip"}, {{"Ann Lee", "97201"}, {"Bo", ""}});
  // Rows without a ZIP cell of their own: the ZIP comes from another cell, or is not found.
  const Table transactions = make_table({"ID", "Client Name", "Memo", "Zip", "Amount", "Net"},
                                        {{"7", "Bo", "", "", "1", "1"},
                                         {"8", "Cy Dee", "shipped to 97086", "", "2.5", "2"},
                                         {"9", "Ann Lee", "", "N/A", "3", "3"},
                                         {"", "Eve", "", "", "4", "4"}});
  const CorrelationResult r = correlate(clients, transactions, no_lookup(), TODAY);
  ASSERT_EQ(r.diagnostics.size(), 4u);
  // Bo matches a client whose own ZIP is blank. The client's ZIP stays empty, while the row's
  // best-effort ZIP says that none was found: the two fields have separate sources.
  const DiagnosticsView bo = r.diagnostics_view(0);
  EXPECT_EQ(bo.status, MatchStatus::matched);
  EXPECT_EQ(bo.matched_client, "Bo");
  EXPECT_EQ(bo.matched_client_zip, "");
  EXPECT_EQ(bo.best_effort_zip, NO_ZIP_CODE_FOUND);
  EXPECT_EQ(bo.candidates, "");
  const DiagnosticsView ann = r.diagnostics_view(2);
  EXPECT_EQ(ann.matched_client, "Ann Lee");
  EXPECT_EQ(ann.matched_client_zip, "97201");
  // A ZIP cell that holds text is shown as it stands, even when that text is no ZIP. Ann Lee's
  // 97201 is not put in its place.
  EXPECT_EQ(ann.best_effort_zip, "N/A");
  // An unmatched row shows the same texts on both sheets.
  ASSERT_EQ(r.unmatched.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    const UnmatchedRow& u = r.unmatched[k];
    // Subtracting 2 turns the source row back into a table index, which is also the position in
    // the diagnostics.
    const DiagnosticsView d = r.diagnostics_view(u.source_row - 2);
    SCOPED_TRACE(u.source_row);
    EXPECT_EQ(d.status, MatchStatus::unmatched);
    EXPECT_EQ(d.matched_client, "");
    EXPECT_EQ(d.transaction_name, u.name);
    EXPECT_EQ(d.description, u.description);
    EXPECT_EQ(d.best_effort_zip, u.best_effort_zip);
    EXPECT_EQ(d.gross, u.gross);
    EXPECT_EQ(d.net, u.net);
  }
  // The ZIP column is empty in this row, so the five digits come out of the memo "shipped to
  // 97086".
  EXPECT_EQ(r.diagnostics_view(1).best_effort_zip, "97086");
  EXPECT_EQ(r.diagnostics_view(1).gross, 2.5);
}

TEST(BestEffortZip, UsesTheZipColumnElseAnyCellWithFiveDigits) {
  // Row a keeps the "N/A" of its ZIP cell. Row b has an empty one and falls back on the digits
  // 12345 in its amount, row c has no five digits anywhere, and row d yields the digits within "OR
  // 97086".
  const Table t = make_table(
      {"Name", "Zip", "Amount"},
      {{"a", "N/A", "1"}, {"b", "", "12345.67"}, {"c", "", "1"}, {"d", "OR 97086", "1"}});
  const std::optional<std::string> zip = "Zip";
  EXPECT_EQ(best_effort_zip(t.row(0), zip), "N/A");
  EXPECT_EQ(best_effort_zip(t.row(1), zip), "12345");
  EXPECT_EQ(best_effort_zip(t.row(2), zip), NO_ZIP_CODE_FOUND);
  EXPECT_EQ(best_effort_zip(t.row(3), zip), "97086");
  // With no ZIP column named, the same "N/A" cell is only one more cell to search, and it holds no
  // five digits.
  EXPECT_EQ(best_effort_zip(t.row(0), std::nullopt), NO_ZIP_CODE_FOUND);
}

// A record made in code, not by the command line, still reads the lookup beside the program.
TEST(Correlate, RecordsTheDefaultLookupPathWhenNoneWasSet) {
  const Table clients = make_table({"Client Name", "Zip"}, {{"Ann", "97201"}});
  const Table transactions = make_table({"Name", "Gross", "Net"}, {{"Ann", "1", "1"}});
  // The arguments are left at their defaults here, unlike in the other tests, since the default
  // path is the thing being checked.
  const CorrelationResult r = correlate(clients, transactions, ReportArgs{}, TODAY);
  EXPECT_EQ(r.metadata.apportionment_file, default_apportionment_path());
  EXPECT_EQ(r.metadata.output_mode, "full");
  EXPECT_FALSE(r.metadata.diagnostics_enabled);
}

TEST(ColumnReport, ListsEveryRoleWithNoneForMissingOptionalColumns) {
  const Table clients = make_table({"Client Name", "Zip"}, {{"Ann", "97201"}});
  // "Name" and "Gross" differ from the headers used in most tests, and the report must show the
  // header that was found rather than a fixed one.
  const Table transactions = make_table({"Name", "Gross", "Net"}, {{"Ann", "1", "1"}});
  const CorrelationResult r = correlate(clients, transactions, no_lookup(), TODAY);
  std::ostringstream out;
  print_column_report(r.metadata, out);
  // The whole text is compared, so the labels, their order and the blank lines at both ends are
  // all fixed by this test.
  EXPECT_EQ(out.str(),
            "\nDetected columns\n"
            "  Client file columns: Client Name, Zip\n"
            "  Transaction file columns: Name, Gross, Net\n"
            "  Client name column: Client Name\n"
            "  Client zip column: Zip\n"
            "  Client city column: (none)\n"
            "  Client ID column: (none)\n"
            "  Transaction client ID column: (none)\n"
            "  Transaction client name column: Name\n"
            "  Transaction description column: (none)\n"
            "  Transaction type column: (none)\n"
            "  Transaction date column: (none)\n"
            "  Transaction zip column: (none)\n"
            "  Gross column: Gross\n"
            "  Net column: Net\n"
            "\n");
}

// The pass finds candidates through its name index; scoring every client must agree.
// Unmatched rows that repeat a name and description share the candidate search of the first of
// them, on any number of threads; every row is still matched on its own.
TEST(Correlate, RowsRepeatingANameAndDescriptionGetWhatEachWouldAlone) {
  // The names overlap on purpose: "Ann" is part of three of them, and "Lee Ann" has the words of
  // "Ann Lee" in another order. Lee Ann also has no ID.
  const Table clients = make_table({"ID", "Client Name", "Zip"}, {{"C1", "Ann Lee", "97201"},
                                                                  {"C2", "Ann Leeson", "97202"},
                                                                  {"C3", "Bo Stone & Co", "97203"},
                                                                  {"", "Lee Ann", "97204"}});
  // Each pattern several times per block and across blocks; two swap name and description.
  const std::vector<std::vector<std::string>> patterns = {
      {"", "Ann", "card payment"},
      {"C2", "Ann", "card payment"},
      {"c9", "Ann", "card payment"},
      {"", "card payment", "Ann"},
      {"", "Stone", ""},
      {"", "", "Payment from Bo Stone & Co"},
      {"", "Zed Quill", "Late fee"},
      {"", "Late fee", "Zed Quill"},
      {"", "Ann Lee", "Zed Quill"},
      {"C3", "Zed Quill", "Late fee"},
      {"", "ann lee and lee ann", "Memo"},
      {"", "Lee", "Memo"},
      {"", "", "Late fee"},
      {"", "Zed Quill", "Payment from Ann Leeson"}};
  std::vector<std::vector<std::string>> rows;
  // The term i * 7 alone would alternate between patterns 0 and 7 of the 14. Adding i / 13 moves
  // both on by one every 13 rows, so row 13 takes pattern 92 % 14 = 8 and row 14 takes 99 % 14 =
  // 1, and all patterns keep coming back.
  for (std::size_t i = 0; i < 3000; ++i) {
    std::vector<std::string> row = patterns[(i * 7 + i / 13) % patterns.size()];
    // The amounts run from 1 to 50, so rows that share a name and a description still differ
    // elsewhere.
    row.push_back(std::to_string(i % 50 + 1));
    row.push_back("1");
    rows.push_back(std::move(row));
  }
  const Table transactions =
      make_table({"Customer ID", "Client Name", "Description", "Amount", "Net"}, rows);
  for (std::size_t threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    ReportArgs args = no_lookup();
    args.threads = threads;
    const CorrelationResult r = correlate(clients, transactions, args, TODAY);
    ASSERT_EQ(r.diagnostics.size(), rows.size());
    std::set<std::string_view> methods;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row row = transactions.row(i);
      // The reference result: this row matched by itself against the index of the same run, with
      // no other row to share work with.
      const MatchResult alone = find_client_match(
          row, r.client_index.by_id, r.client_index.by_name, std::string("Customer ID"),
          std::string("Client Name"), std::string("Description"));
      const DiagnosticsView d = r.diagnostics_view(i);
      SCOPED_TRACE(rows[i][0] + " / " + rows[i][1] + " / " + rows[i][2]);
      ASSERT_EQ(d.method_or_reason, alone.method);
      ASSERT_EQ(d.matched_client, alone.client ? alone.client->name : "");
      // Candidates are expected only where no client was matched; a matched row must leave them
      // empty.
      ASSERT_EQ(d.candidates, alone.client ? ""
                                           : likely_client_candidates(row, r.client_index,
                                                                      std::string("Client Name"),
                                                                      std::string("Description")));
      methods.insert(alone.method);
    }
    // The patterns reach every kind of outcome the cascade has but one by exact client name.
    EXPECT_GE(methods.size(), 7u);
  }
}

// Blocks of rows are summed apart and their sums joined; every total must still be the one that
// adding each row in turn gives, also where 28 digits cannot hold every amount exactly and the
// grouping would change the rounding.
TEST(Correlate, TotalsAreThoseOfAddingEveryRowInTurnAcrossBlocks) {
  const Table clients =
      make_table({"Client Name", "Zip"}, {{"Ann Lee", "97201"}, {"Bo Stone", "97202"}});
  const std::string big = "1000000000000000000000000000";  // 28 digits
  // Ann on even rows, a stranger on every tenth, Bo on the others, with amounts in cents but
  // for two large ones that cancel: in turn they push the cents summed so far past 28 digits,
  // where rounding drops them, but summed in their block first they cancel exactly.
  const std::map<std::size_t, std::string> large = {
      {1030, big}, {1032, "-" + big}, {2055, "-" + big}, {2065, big}};
  std::vector<std::vector<std::string>> rows;
  // With blocks of 1024 rows, 4100 rows make four full blocks and a last one of only 4 rows.
  for (std::size_t i = 0; i < 4100; ++i) {
    const std::string name = i % 2 == 0 ? "Ann Lee" : i % 10 == 5 ? "Zed Quill" : "Bo Stone";
    const auto found = large.find(i);
    // Ordinary amounts have two decimals, from 10 to 99 cents: row 7 gives 7.17, and row 100 gives
    // 3.20. The large pairs fall to Ann in rows 1030 and 1032 and to the stranger in rows 2055 and
    // 2065, so each pair cancels within one block.
    const std::string amount = found != large.end()
                                   ? found->second
                                   : std::to_string(i % 97) + "." + std::to_string(10 + i % 90);
    rows.push_back({name, amount, amount});
  }
  const Table transactions = make_table({"Client Name", "Amount", "Net"}, rows);
  // The oracle: each row added in turn to its client's or the unmatched total.
  std::map<std::string, Money> in_turn;
  // Uses the engine's own Money and parse_money, so this sum rounds at the same steps as adding
  // the rows in order does.
  for (const auto& row : rows) in_turn[row[0]] += parse_money(row[1]);
  // Sums made per block of 1024 rows and then joined differ for Ann and the stranger.
  std::map<std::string, Money> by_blocks;
  for (std::size_t begin = 0; begin < rows.size(); begin += 1024) {
    std::map<std::string, Money> block;
    for (std::size_t i = begin; i < std::min(rows.size(), begin + 1024); ++i) {
      block[rows[i][0]] += parse_money(rows[i][1]);
    }
    for (const auto& [name, sum] : block) by_blocks[name] += sum;
  }
  // Guards the test itself: if both ways of summing gave the same text, the checks below could not
  // tell whether the engine keeps the row order.
  ASSERT_NE(in_turn["Ann Lee"].to_string(), by_blocks["Ann Lee"].to_string());
  ASSERT_NE(in_turn["Zed Quill"].to_string(), by_blocks["Zed Quill"].to_string());

  for (std::size_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    ReportArgs args = no_lookup();
    args.threads = threads;
    const CorrelationResult r = correlate(clients, transactions, args, TODAY);
    // The stranger is on no client row, so his amounts show up only in the unmatched total checked
    // below.
    ASSERT_EQ(r.client_totals.size(), 2u);
    for (const ClientTotal& total : r.client_totals) {
      EXPECT_EQ(total.gross.to_string(), in_turn[total.name].to_string()) << total.name;
      // Each row has the same amount in both columns, so one reference sum serves for gross and
      // net.
      EXPECT_EQ(total.net.to_string(), in_turn[total.name].to_string()) << total.name;
    }
    const ZipTotal& unmatched = r.zip_totals.back();
    ASSERT_EQ(unmatched.zip_code, "Unmatched");
    EXPECT_EQ(unmatched.gross.to_string(), in_turn["Zed Quill"].to_string());
    EXPECT_EQ(unmatched.net.to_string(), in_turn["Zed Quill"].to_string());
  }
}

TEST(LikelyClientCandidates, IndexedSearchAgreesWithScoringEveryClient) {
  // The fixed seed makes each run of a build produce the same tables, so a failure can be
  // repeated.
  std::mt19937 random(20261215);
  // Several of the words lie within others, such as Jo in John, Smith in Smithson and Al in
  // Walter, and Lee is both a first and a last name. This gives the search many partial and
  // ambiguous hits.
  const std::vector<std::string> first = {"John", "Mary", "Al", "Ann", "Walter", "Jo", "Lee"};
  const std::vector<std::string> last = {"Smith", "Jones", "Lee", "Smithson", "Brown", "Acme"};
  const std::vector<std::string> extra = {"", " Jr", " LLC", " & Co", " Dental", " and Sons"};
  auto pick = [&](const std::vector<std::string>& v) { return v[random() % v.size()]; };
  std::vector<std::vector<std::string>> client_rows;
  for (int i = 0; i < 300; ++i) {
    // The lists allow 7 * 6 * 6 = 252 different names, so 300 clients must include repeated names.
    // Each client has its own ZIP, from 97000 to 97299, which tells the repeats apart in the
    // candidate text.
    client_rows.push_back(
        {pick(first) + " " + pick(last) + pick(extra), std::to_string(97000 + i)});
  }
  std::vector<std::vector<std::string>> transaction_rows;
  for (int i = 0; i < 600; ++i) {
    // About one name in five is blank. The others are written last name first, unlike the client
    // names, so they differ from them in word order.
    std::string name = random() % 5 == 0 ? "" : pick(last) + ", " + pick(first);
    // About half of the rows have a description, so the search also meets rows with only one of
    // the two texts, or neither.
    std::string description = random() % 2 ? "Payment from " + pick(first) + " " + pick(last) : "";
    transaction_rows.push_back({name, description, "1", "1"});
  }
  const Table clients = make_table({"Client Name", "Zip"}, client_rows);
  const Table transactions =
      make_table({"Client Name", "Description", "Amount", "Net"}, transaction_rows);
  const CorrelationResult r = correlate(clients, transactions, no_lookup(), TODAY);
  std::size_t compared = 0;
  for (std::size_t i = 0; i < r.diagnostics.size(); ++i) {
    const DiagnosticsView d = r.diagnostics_view(i);
    // Only unmatched rows carry candidates, so the others have nothing to compare.
    if (d.status != MatchStatus::unmatched) continue;
    const Row row = transactions.row(d.source_row - 2);
    EXPECT_EQ(d.candidates,
              likely_client_candidates(row, r.client_index, std::string("Client Name"),
                                       std::string("Description")))
        << d.transaction_name << " / " << d.description;
    ++compared;
  }
  // Makes sure that enough rows went unmatched; otherwise the loop could pass without having
  // compared much.
  EXPECT_GT(compared, 100u);
}

}  // namespace
}  // namespace ledgerloom
