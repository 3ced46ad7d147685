/*
 * Checks the texts and groupings of the run record. The first test calls the two number formatters
 * directly, while the others correlate small in-memory tables and look at the JSON that
 * report_run_record builds from the result. Lists are flattened into plain strings before
 * comparing, so one expectation covers both content and order.
 */
#include "engine/report/run_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/testing/test_support.h"

namespace ledgerloom {
namespace {

using test_support::make_table;

// A fixed date handed to correlate in place of the clock's, so the results do not depend on the
// day the tests run.
const std::chrono::year_month_day TODAY{std::chrono::year(2026), std::chrono::month(3),
                                        std::chrono::day(1)};

// The result dies when this returns, but the record owns copies of its texts and can outlive it.
// Both tables belong to the caller and so are alive throughout.
nlohmann::ordered_json record_of(const Table& clients, const Table& transactions) {
  ReportArgs args;
  // No lookup is expected at this path, which leaves apportionment off and its key null.
  args.apportionment_file = "/nonexistent/apportionment_zips.xlsx";
  const CorrelationResult result = correlate(clients, transactions, args, TODAY);
  return report_run_record(result, ReportRunFacts{.output = "/out/report.xlsx",
                                                  .sheets = {"Zip Totals"},
                                                  .clients = "/in/clients.csv",
                                                  .transactions = "/in/transactions.csv"});
}

// The cases cover ties in both directions (0.005 and -0.005), a value that binary floating point
// would hold just below its tie (2.675), and negatives that end as an unsigned zero.
TEST(RunRecord, AmountsRoundToTheCentAsCellsDoAndSharesStayExact) {
  const struct {
    const char* value;
    const char* amount;
    const char* percent;  // of the value as a share, its digits as the decimal type keeps them
  } cases[] = {
      {"1234.5", "1234.50", "123450.0"},
      {"-3", "-3.00", "-300"},
      {"0.005", "0.01", "0.500"},
      {"-0.005", "-0.01", "-0.500"},
      {"2.675", "2.68", "267.500"},
      {"-0.001", "0.00", "-0.100"},
      {"-0", "0.00", "0"},
      {"0.3333333333333333333333333333", "0.33", "33.33333333333333333333333333"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Dereferenced without a check, so each value in the table must be a valid decimal text.
    const Money value = *Money::from_decimal_text(c.value);
    EXPECT_EQ(record_amount(value), c.amount);
    EXPECT_EQ(record_percent(value), c.percent);
  }
}

TEST(RunRecord, UnmatchedRowsGroupByTheirNameAsWrittenWithTheFirstRowsCandidates) {
  const Table clients = make_table(
      {"Client Name", "Zip"}, {{"Walter Smith Jr", "97201"}, {"Smith", ""}, {"Ann Lee", "97202"}});
  // Data rows are numbered from 2. Ann Lee in row 3 is matched, so the unmatched rows are 2, 4, 5
  // and 6.
  const Table transactions =
      make_table({"Client Name", "Memo", "Amount", "Net"},
                 {{"Walter Smith", "", "10.005", "9"},      // two partial matches: unmatched
                  {"Ann Lee", "", "5", "4"},                // matched
                  {"walter smith", "", "1", "1"},           // another name as written
                  {"Walter Smith", "gift", "0.005", "-9"},  // same name, other memo
                  {"", "", "2", "2"}});                     // no name at all
  const nlohmann::ordered_json record = record_of(clients, transactions);
  std::vector<std::string> groups;
  // Flattens each group to name|rows|gross|net|first row|candidates, with each candidate in
  // brackets.
  for (const auto& g : record["unmatched"]) {
    std::string candidates;
    for (const auto& c : g["candidates"]) candidates += "[" + c.get<std::string>() + "]";
    groups.push_back(g["name"].get<std::string>() + "|" + std::to_string(g["rows"].get<int>()) +
                     "|" + g["gross"].get<std::string>() + "|" + g["net"].get<std::string>() + "|" +
                     std::to_string(g["first_row"].get<int>()) + "|" + candidates);
  }
  // Rows 2 and 5 share a group: gross 10.005 + 0.005 = 10.01, net 9 - 9 = 0.00. The empty name
  // forms its own group, without candidates.
  EXPECT_EQ(groups, (std::vector<std::string>{
                        "Walter Smith|2|10.01|0.00|2|[Smith (no zip)][Walter Smith Jr (97201)]",
                        "walter smith|1|1.00|1.00|4|[Smith (no zip)][Walter Smith Jr (97201)]",
                        "|1|2.00|2.00|6|",
                    }));
  EXPECT_EQ(record["unmatched_summary"]["rows"], 4);
  EXPECT_EQ(record["unmatched_summary"]["payers"], 3);
  // The three groups add up: 10.01 + 1.00 + 2.00.
  EXPECT_EQ(record["unmatched_summary"]["gross"], "13.01");
  EXPECT_EQ(record["unmatched_summary"]["net"], "3.00");
  // The unmatched 3.00 plus Ann Lee's 4.
  EXPECT_EQ(record["totals"]["net"], "7.00");
  EXPECT_EQ(record["apportionment"], nullptr);
  EXPECT_EQ(record["counts"]["clients"], 3);
  EXPECT_EQ(record["counts"]["matched_clients"], 1);
}

TEST(RunRecord, ColumnsSayHowEachHeaderWasFound) {
  const Table clients = make_table({"Name", "State", "Postal Thing", "Phone"},
                                   {{"Ann Lee", "OR", "97201", "503-555-0100"}});
  const Table transactions = make_table({"Client Name", "Amount", "Net"}, {{"Ann Lee", "5", "4"}});
  ReportArgs args;
  args.apportionment_file = "/nonexistent/apportionment_zips.xlsx";
  // Given in lower case, yet the record shows "Amount", the header as the table writes it.
  args.gross_column = "amount";
  const CorrelationResult result = correlate(clients, transactions, args, TODAY);
  // Empty facts are enough here, since the columns come from the result alone.
  const nlohmann::ordered_json record = report_run_record(result, {});
  std::vector<std::string> columns;
  for (const auto& c : record["columns"]) {
    columns.push_back(c["file"].get<std::string>() + " " + c["role"].get<std::string>() + " " +
                      (c["header"].is_null() ? "-" : c["header"].get<std::string>()) + " " +
                      (c["found_by"].is_null() ? "-" : c["found_by"].get<std::string>()));
  }
  // Roles without a column still appear, with "-" standing for null in both places. Three ways of
  // finding a column are covered: alias, position and option.
  EXPECT_EQ(columns, (std::vector<std::string>{
                         "clients client_name Name alias", "clients zip Postal Thing position",
                         "clients city - -", "clients client_id - -",
                         "transactions transaction_client_id - -",
                         "transactions transaction_name Client Name alias",
                         "transactions description - -", "transactions transaction_type - -",
                         "transactions transaction_date - -", "transactions transaction_zip - -",
                         "transactions gross Amount option", "transactions net Net alias"}));
}

}  // namespace
}  // namespace ledgerloom
