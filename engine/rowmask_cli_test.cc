/*
 * Feeds command lines to `parse_rowmask_args` and checks the defaults, the values taken over and
 * the usage errors. The first two tests expect filled arguments; the last expects an exit and
 * inspects its status and message. The expected defaults are written out as literals, so a changed
 * default in `RowmaskArgs` shows up here. Some cases also pin behaviour of the shared parser, such
 * as shortened option names.
 */
#include "engine/rowmask_cli.h"

#include <gtest/gtest.h>

namespace ledgerloom {
namespace {

// Only the two required options are given, so the other fields show their initial values. The ID
// and description columns have no default name and must be unset rather than empty.
TEST(ParseRowmaskArgs, DefaultsWhenLeftOut) {
  auto parsed = parse_rowmask_args({"--clients", "c.csv", "--transactions", "t.csv"});
  ASSERT_TRUE(std::holds_alternative<RowmaskArgs>(parsed));
  const RowmaskArgs& args = std::get<RowmaskArgs>(parsed);
  EXPECT_EQ(args.clients, "c.csv");
  EXPECT_EQ(args.transactions, "t.csv");
  EXPECT_EQ(args.output_dir, "anonymized_output");
  EXPECT_EQ(args.client_name_column, "Client");
  EXPECT_EQ(args.zip_column, "Zip");
  EXPECT_EQ(args.transaction_name_column, "Client Name");
  EXPECT_FALSE(args.client_id_column);
  EXPECT_FALSE(args.transaction_client_id_column);
  EXPECT_FALSE(args.description_column);
  EXPECT_EQ(args.gross_column, "Amount");
  EXPECT_EQ(args.net_column, "Net");
  EXPECT_EQ(args.transaction_type_column, "Transaction Type");
  EXPECT_EQ(args.style, "code");
  EXPECT_FALSE(args.keep_extra_client_columns);
}

// Besides separate values, this covers the "=" form with `--transaction-type-column=Kind` and a
// shortened name: `--keep` is accepted for `--keep-extra-client-columns`, the only option that
// starts that way.
TEST(ParseRowmaskArgs, FillsEveryFieldAsTyped) {
  auto parsed = parse_rowmask_args({"--clients",
                                    "~/c.xlsx",
                                    "--transactions",
                                    "t.tsv",
                                    "--output-dir",
                                    "~/shared//out/",
                                    "--client-name-column",
                                    "Name",
                                    "--zip-column",
                                    "",  // empty: detect by aliases
                                    "--transaction-name-column",
                                    "Payer",
                                    "--client-id-column",
                                    "ID",
                                    "--transaction-client-id-column",
                                    "Cust",
                                    "--description-column",
                                    "Memo",
                                    "--gross-column",
                                    "Gross",
                                    "--net-column",
                                    "Net Amount",
                                    "--transaction-type-column=Kind",
                                    "--style",
                                    "fake-name",
                                    "--keep"});
  ASSERT_TRUE(std::holds_alternative<RowmaskArgs>(parsed));
  const RowmaskArgs& args = std::get<RowmaskArgs>(parsed);
  // The tilde, the doubled slash and the trailing slash all survive, so parsing does no path
  // clean-up.
  EXPECT_EQ(args.output_dir, "~/shared//out/");
  EXPECT_EQ(args.client_name_column, "Name");
  // Empty text has to replace the default "Zip"; falling back to it would take away the way to ask
  // for detection.
  EXPECT_EQ(args.zip_column, "");
  EXPECT_EQ(args.transaction_name_column, "Payer");
  EXPECT_EQ(args.client_id_column, "ID");
  EXPECT_EQ(args.transaction_client_id_column, "Cust");
  EXPECT_EQ(args.description_column, "Memo");
  EXPECT_EQ(args.gross_column, "Gross");
  EXPECT_EQ(args.net_column, "Net Amount");
  EXPECT_EQ(args.transaction_type_column, "Kind");
  EXPECT_EQ(args.style, "fake-name");
  EXPECT_TRUE(args.keep_extra_client_columns);
}

// Missing options are reported together, in the order of the table. `--output` is resolved to
// `--output-dir` before its missing value is noticed, so the message shows the full name. Unlike
// in the report tool, a bare `--zip-column` is an error here.
TEST(ParseRowmaskArgs, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string fragment;
  } cases[] = {
      {{}, "missing required options: --clients, --transactions"},
      {{"--clients", "c", "--transactions", "t", "--style", "random"}, "invalid value 'random'"},
      {{"--clients", "c", "--transactions", "t", "--output"}, "option --output-dir needs a value"},
      {{"--clients", "c", "--transactions", "t", "--zip-column"},
       "option --zip-column needs a value"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rowmask_args(c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(parsed)) << c.fragment;
    const CommandLineExit& exit = std::get<CommandLineExit>(parsed);
    EXPECT_EQ(exit.status, 2);
    // Searches for the message inside the text instead of comparing the whole, so other output
    // around it does not matter. The prefix ties the error to this tool's name.
    EXPECT_NE(exit.text.find("rowmask: error: " + c.fragment), std::string::npos) << exit.text;
  }
}

}  // namespace
}  // namespace ledgerloom
