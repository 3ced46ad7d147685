/*
 * Checks the de-identification tool's command line from typed arguments to the filled-in settings.
 * Some tests flatten the parsed settings into one text and compare it whole, so one wrong field
 * shows up beside its neighbours; others look at single fields, at resolved paths or at the exit
 * of a failed parse. The rest run shared helpers on the option table itself, to keep shortened
 * option names and the help layout stable as options are added.
 */
#include "rowmask/rowmask_cli.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/testing/test_support.h"
#include "rowmask/anonymize.h"

namespace ledgerloom {
namespace {

// Every field of a parsed command line, one `field_line` each.
std::string fields(const std::variant<RowmaskArgs, CommandLineExit>& parsed) {
  // A refused command line becomes text too, so a comparison that expected settings fails showing
  // the parser's message instead of throwing from `std::get`.
  if (const auto* exit = std::get_if<CommandLineExit>(&parsed)) return "exit: " + exit->text;
  const RowmaskArgs& args = std::get<RowmaskArgs>(parsed);
  std::string text;
  // The value is optional because an absent one and an empty one print differently:
  // "description_column absent" against "zip_column=".
  const auto add = [&](std::string_view name, const std::optional<std::string>& value) {
    text += test_support::field_line(name, value);
  };
  // The three paths are shown as typed, not as resolved, so the result does not depend on the home
  // folder of whoever runs the test.
  add("clients", args.clients.given);
  add("transactions", args.transactions.given);
  add("output_dir", args.output_dir.given);
  // The column lines go between the output folder and the style. The expected texts below rely on
  // this order.
  text += test_support::column_option_lines(args);
  add("style", args.style);
  add("keep_extra_client_columns", args.keep_extra_client_columns ? "true" : "false");
  add("check_leaks", args.check_leaks ? "true" : "false");
  return text;
}

TEST(ParseRowmaskArgs, DefaultsWhenLeftOut) {
  // Only the two required options are given, so every other line shows a default. Columns with a
  // default header print it, such as "Amount" for gross, while both client id columns and the
  // description column stay absent.
  EXPECT_EQ(fields(parse_rowmask_args({"--clients", "c.csv", "--transactions", "t.csv"})),
            "clients=c.csv\n"
            "transactions=t.csv\n"
            "output_dir=anonymized_output\n"
            "client_name_column=Client\n"
            "zip_column=Zip\n"
            "client_id_column absent\n"
            "transaction_client_id_column absent\n"
            "transaction_name_column=Client Name\n"
            "description_column absent\n"
            "transaction_type_column=Transaction Type\n"
            "gross_column=Amount\n"
            "net_column=Net\n"
            "style=code\n"
            "keep_extra_client_columns=false\n"
            "check_leaks=false\n");
}

TEST(ParseRowmaskArgs, FillsEveryFieldAsTyped) {
  // Besides plain values this covers the other ways to write an option:
  // "--transaction-type-column=Kind" joins name and value, and "--keep" and "--ch" are short forms
  // that set the two flags. The empty ZIP header must come through as empty text and not fall back
  // to the default "Zip".
  EXPECT_EQ(fields(parse_rowmask_args({"--clients",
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
                                       "--keep",
                                       "--ch"})),
            "clients=~/c.xlsx\n"
            "transactions=t.tsv\n"
            "output_dir=~/shared//out/\n"
            "client_name_column=Name\n"
            "zip_column=\n"
            "client_id_column=ID\n"
            "transaction_client_id_column=Cust\n"
            "transaction_name_column=Payer\n"
            "description_column=Memo\n"
            "transaction_type_column=Kind\n"
            "gross_column=Gross\n"
            "net_column=Net Amount\n"
            "style=fake-name\n"
            "keep_extra_client_columns=true\n"
            "check_leaks=true\n");
}

TEST(ParseRowmaskArgs, ResolvesEachPathWhereItEnters) {
  // Sets the home folder that "~" expands to. It must be made before the parse, since paths are
  // resolved while the arguments are being read, and it is a named object so that it lasts until
  // the test ends.
  const test_support::HomeFolder home("/home/pat");
  const auto parsed = parse_rowmask_args(
      {"--clients", "~/c.xlsx", "--transactions", "./t.tsv", "--output-dir", "~/shared//out/"});
  ASSERT_TRUE(std::holds_alternative<RowmaskArgs>(parsed));
  const RowmaskArgs& args = std::get<RowmaskArgs>(parsed);
  EXPECT_EQ(args.clients.resolved, "/home/pat/c.xlsx");
  // Resolving expands "~" and changes nothing else: the leading "./" here, and the doubled and
  // trailing slashes of the output folder below, are kept.
  EXPECT_EQ(args.transactions.resolved, "./t.tsv");
  EXPECT_EQ(args.output_dir.resolved, "/home/pat/shared//out/");
  // The two workbooks' paths are made once, in normal form.
  const DeidentifiedPaths paths = deidentified_paths(args.output_dir);
  EXPECT_EQ(paths.folder, "/home/pat/shared/out");
  EXPECT_EQ(paths.clients, "/home/pat/shared/out/anonymized_client_details.xlsx");
  EXPECT_EQ(paths.transactions, "/home/pat/shared/out/anonymized_transaction_report.xlsx");
  // With default settings the folder is relative and stays so, without the current folder put in
  // front.
  EXPECT_EQ(deidentified_paths(RowmaskArgs{}.output_dir).clients,
            "anonymized_output/anonymized_client_details.xlsx");
}

TEST(ParseRowmaskArgs, UsageErrors) {
  // Each case is a full argument list and the part of the message that must follow "rowmask:
  // error: ". The third one types the short form "--output" as its last word, so the value is
  // missing, and the message must name the option in full as "--output-dir".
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
    // Stops the test if the parse succeeded, because the `std::get` after it needs an exit. The
    // fragment is printed to tell which case failed.
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(parsed)) << c.fragment;
    const CommandLineExit& exit = std::get<CommandLineExit>(parsed);
    EXPECT_EQ(exit.status, 2);
    // Searches for the fragment instead of comparing the whole text, so other text around the
    // error line does not matter.
    EXPECT_NE(exit.text.find("rowmask: error: " + c.fragment), std::string::npos) << exit.text;
  }
}

// Every leading part of an option name that picked an option before the leak check existed still
// picks it, with the same value, and a part that was refused is still refused (an ambiguous part
// lists one more candidate now, which changes its message but not its refusal).
TEST(RowmaskCommandLine, TheLeakCheckLeavesEveryWorkingAbbreviationWorking) {
  // The second argument names the options to treat as newly added, and the third supplies the
  // required options that a command line needs to parse at all.
  test_support::expect_older_abbreviations_kept(rowmask_command_line(), {"check-leaks"},
                                                {"--clients", "c.csv", "--transactions", "t.csv"});
}

TEST(RowmaskCommandLine, TheInputOptionsLeaveEveryWorkingAbbreviationWorking) {
  // These names share beginnings with existing options, "client-" with "--client-name-column" and
  // "de" with "--description-column", so adding them could have made a working short form
  // ambiguous.
  test_support::expect_older_abbreviations_kept(
      rowmask_command_line(),
      {"header-row", "client-header-row", "transaction-header-row", "delimiter", "client-delimiter",
       "transaction-delimiter"},
      {"--clients", "c.csv", "--transactions", "t.csv"});
}

TEST(RowmaskCommandLine, TakesTheLayoutOfEachInput) {
  // "--header-row" without a file prefix applies to both inputs, so both get row 3.
  // "--transaction-delimiter" reaches only the transactions, and the clients keep the comma.
  auto parsed = parse_rowmask_args({"--clients", "c.csv", "--transactions", "t.csv", "--header-row",
                                    "3", "--transaction-delimiter", ";"});
  ASSERT_TRUE(std::holds_alternative<RowmaskArgs>(parsed));
  EXPECT_EQ(std::get<RowmaskArgs>(parsed).clients_format, (TableFormat{3, ','}));
  EXPECT_EQ(std::get<RowmaskArgs>(parsed).transactions_format, (TableFormat{3, ';'}));
}

TEST(RowmaskCommandLine, HelpHasOneLineWithinTheWidthPerOption) {
  test_support::expect_help_one_line_per_option(rowmask_command_line());
}

// "--decisions" shares its first letters with "--description-column" and "--diagnostics": every
// short form keeps naming what it named before.
TEST(RowmaskCommandLine, TheDecisionsOptionLeavesEveryWorkingAbbreviationWorking) {
  const CommandLineDefinition& now = rowmask_command_line();
  test_support::expect_older_abbreviations_kept(now, {"decisions"},
                                                {"--clients", "c.csv", "--transactions", "t.csv"});
  // "--dec" is the shortest form that can pick the new option, since "--de" also begins
  // "--description-column" and "--delimiter". "--output" still has to stand for "--output-dir"
  // alongside it.
  const ParseResult decisions = parse_command_line(
      now, {"--clients", "c", "--transactions", "t", "--output", "o.xlsx", "--dec", "d.csv"});
  ASSERT_TRUE(std::holds_alternative<ParsedOptions>(decisions));
  EXPECT_EQ(std::get<ParsedOptions>(decisions).value("decisions"), "d.csv");
}

}  // namespace
}  // namespace ledgerloom
