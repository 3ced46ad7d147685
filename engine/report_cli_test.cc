/*
 * Runs whole command lines through `parse_report_args` and looks at the variant that comes back.
 * One test sets each option, one sets only the required ones, and one takes the exit branch.
 * Before reading an alternative the tests assert that it is held, since `std::get` on the wrong
 * one would throw instead of reporting a plain failure.
 */
#include "engine/report_cli.h"

#include <gtest/gtest.h>

#include "engine/paths.h"

namespace ledgerloom {
namespace {

// Values must arrive exactly as typed: "~" is not expanded, "out/../r.XLSX" is not shortened and
// its capitals stay. The first option uses the "=" form and the others a separate argument, so
// both spellings are covered.
TEST(ParseReportArgs, FillsEveryFieldAsTyped) {
  auto parsed = parse_report_args({
      "--clients=~/c.xlsx",
      "--transactions",
      "t.tsv",
      "--output",
      "out/../r.XLSX",
      "--client-id-column",
      "Client ID",
      "--client-name-column",
      "",
      "--zip-column",
      "Postal",
      "--transaction-client-id-column",
      "Cust #",
      "--transaction-name-column",
      "Payer",
      "--gross-column",
      "Gross",
      "--net-column",
      "Net",
      "--description-column",
      "Memo",
      "--transaction-type-column",
      "Type",
      "--print-columns",
      "--diagnostics",
      "--output-mode",
      "zip-only",
      "--apportionment-file",
      "~/zips.xlsx",
  });
  ASSERT_TRUE(std::holds_alternative<ReportArgs>(parsed));
  const ReportArgs& args = std::get<ReportArgs>(parsed);
  EXPECT_EQ(args.clients, "~/c.xlsx");
  EXPECT_EQ(args.transactions, "t.tsv");
  EXPECT_EQ(args.output, "out/../r.XLSX");
  EXPECT_EQ(args.client_id_column, "Client ID");
  EXPECT_EQ(args.client_name_column, "");  // kept; detection treats it as absent
  EXPECT_EQ(args.zip_column, "Postal");
  EXPECT_EQ(args.transaction_client_id_column, "Cust #");
  EXPECT_EQ(args.transaction_name_column, "Payer");
  EXPECT_EQ(args.gross_column, "Gross");
  EXPECT_EQ(args.net_column, "Net");
  EXPECT_EQ(args.description_column, "Memo");
  EXPECT_EQ(args.transaction_type_column, "Type");
  EXPECT_TRUE(args.print_columns);
  EXPECT_TRUE(args.diagnostics);
  EXPECT_EQ(args.output_mode, "zip-only");
  EXPECT_EQ(args.apportionment_file, "~/zips.xlsx");
}

// `--zip-column` stands last with nothing after it, which is accepted and leaves the field without
// a value, just as if it were left out.
TEST(ParseReportArgs, DefaultsWhenLeftOut) {
  auto parsed = parse_report_args(
      {"--clients", "c", "--transactions", "t", "--output", "o.xlsx", "--zip-column"});
  ASSERT_TRUE(std::holds_alternative<ReportArgs>(parsed));
  const ReportArgs& args = std::get<ReportArgs>(parsed);
  EXPECT_FALSE(args.client_id_column);
  EXPECT_FALSE(args.client_name_column);
  EXPECT_FALSE(args.zip_column);
  EXPECT_FALSE(args.transaction_client_id_column);
  EXPECT_FALSE(args.transaction_name_column);
  EXPECT_FALSE(args.gross_column);
  EXPECT_FALSE(args.net_column);
  EXPECT_FALSE(args.description_column);
  EXPECT_FALSE(args.transaction_type_column);
  EXPECT_FALSE(args.print_columns);
  EXPECT_FALSE(args.diagnostics);
  EXPECT_EQ(args.output_mode, "full");
  // Compared with the function's result rather than a literal, so the test does not depend on
  // where the program is installed.
  EXPECT_EQ(args.apportionment_file, default_apportionment_path());
}

// Help ends with status 0 although the required options are absent, so it takes precedence over
// that check. Giving only `--output` leaves two required options out and ends with status 2.
TEST(ParseReportArgs, HelpAndErrorsComeBackAsExits) {
  auto help = parse_report_args({"--help"});
  ASSERT_TRUE(std::holds_alternative<CommandLineExit>(help));
  EXPECT_EQ(std::get<CommandLineExit>(help).status, 0);
  auto error = parse_report_args({"--output", "o.xlsx"});
  ASSERT_TRUE(std::holds_alternative<CommandLineExit>(error));
  EXPECT_EQ(std::get<CommandLineExit>(error).status, 2);
}

}  // namespace
}  // namespace ledgerloom
