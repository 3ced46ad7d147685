/*
 * Checks the report tool's command line at two levels. The first tests call the function that
 * fills the run's settings and compare its fields, paths and exits. The later ones mostly run the
 * option parser directly on this tool's option table, where a table of cases compares the raw
 * values, flags, exit statuses and messages. The abbreviation tests name options as later
 * additions and check that the short forms of the older ones keep their meaning, so a new option
 * in the tool's table usually needs a test of that kind here.
 */
#include "ziptally/report_cli.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "engine/base/paths.h"
#include "engine/testing/test_support.h"

namespace ledgerloom {
namespace {

// Every field of a parsed command line, one `field_line` each.
std::string fields(const std::variant<ReportArgs, CommandLineExit>& parsed) {
  // An exit is turned into text as well, so a command line that was refused by mistake shows its
  // error message in the failed comparison.
  if (const auto* exit = std::get_if<CommandLineExit>(&parsed)) return "exit: " + exit->text;
  const ReportArgs& args = std::get<ReportArgs>(parsed);
  std::string text;
  // Plain strings convert to a filled optional. An empty optional gives "name absent" and an empty
  // string gives "name=", so the expected texts can tell an option left out from one given as "".
  const auto add = [&](std::string_view name, const std::optional<std::string>& value) {
    text += test_support::field_line(name, value);
  };
  // The paths are compared as typed; their resolved forms depend on the home folder and have a
  // test of their own.
  add("clients", args.clients.given);
  add("transactions", args.transactions.given);
  add("output", args.output.given);
  // The helper sets the order of the column lines, which differs from the order of the options on
  // the command line. The expected texts follow the helper.
  text += test_support::column_option_lines(args);
  add("print_columns", args.print_columns ? "true" : "false");
  add("diagnostics", args.diagnostics ? "true" : "false");
  add("with_audit", args.with_audit ? "true" : "false");
  add("with_filing", args.with_filing ? "true" : "false");
  add("output_mode", args.output_mode);
  add("apportionment_file", args.apportionment_file.given);
  return text;
}

// Mixes the two ways to give a value, "--clients=~/c.xlsx" joined and "--transactions", "t.tsv"
// apart. "~/" and "out/../" must come through unchanged in the typed form, and so must the
// upper-case ending of "r.XLSX".
TEST(ParseReportArgs, FillsEveryFieldAsTyped) {
  EXPECT_EQ(fields(parse_report_args({
                "--clients=~/c.xlsx",
                "--transactions",
                "t.tsv",
                "--output",
                "out/../r.XLSX",
                "--client-id-column",
                "Client ID",
                "--client-name-column",
                "",  // kept; detection treats it as absent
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
                "--with-audit",
                "--with-filing",
                "--output-mode",
                "zip-only",
                "--apportionment-file",
                "~/zips.xlsx",
            })),
            "clients=~/c.xlsx\n"
            "transactions=t.tsv\n"
            "output=out/../r.XLSX\n"
            "client_name_column=\n"
            "zip_column=Postal\n"
            "client_id_column=Client ID\n"
            "transaction_client_id_column=Cust #\n"
            "transaction_name_column=Payer\n"
            "description_column=Memo\n"
            "transaction_type_column=Type\n"
            "gross_column=Gross\n"
            "net_column=Net\n"
            "print_columns=true\n"
            "diagnostics=true\n"
            "with_audit=true\n"
            "with_filing=true\n"
            "output_mode=zip-only\n"
            "apportionment_file=~/zips.xlsx\n");
}

// --zip-column stands last with no value after it, which must give the same "zip_column absent" as
// leaving the option out. The flags fall back to false, the output mode to "full" and the lookup
// path to the program's default.
TEST(ParseReportArgs, DefaultsWhenLeftOut) {
  EXPECT_EQ(fields(parse_report_args(
                {"--clients", "c", "--transactions", "t", "--output", "o.xlsx", "--zip-column"})),
            "clients=c\n"
            "transactions=t\n"
            "output=o.xlsx\n"
            "client_name_column absent\n"
            "zip_column absent\n"
            "client_id_column absent\n"
            "transaction_client_id_column absent\n"
            "transaction_name_column absent\n"
            "description_column absent\n"
            "transaction_type_column absent\n"
            "gross_column absent\n"
            "net_column absent\n"
            "print_columns=false\n"
            "diagnostics=false\n"
            "with_audit=false\n"
            "with_filing=false\n"
            "output_mode=full\n"
            "apportionment_file=" +
                default_apportionment_path() + "\n");
}

TEST(ParseReportArgs, ResolvesEachPathWhereItEnters) {
  // Has to be in place before the parse, because "~" is replaced while the arguments are parsed
  // and not when a path is used later.
  const test_support::HomeFolder home("/home/pat");
  const auto parsed =
      parse_report_args({"--clients", "~/c.xlsx", "--transactions", "./t.tsv", "--output",
                         "~/out//r.xlsx", "--apportionment-file", "~/zips.xlsx"});
  // An assertion that ends the test is needed here: std::get on the wrong alternative would throw
  // and hide the real cause.
  ASSERT_TRUE(std::holds_alternative<ReportArgs>(parsed));
  const ReportArgs& args = std::get<ReportArgs>(parsed);
  const struct {
    // Refers to a field inside `parsed`, which therefore has to stay alive and unchanged until the
    // loop is done.
    const GivenPath& path;
    const char* given;
    const char* resolved;
  } cases[] = {
      {args.clients, "~/c.xlsx", "/home/pat/c.xlsx"},
      {args.transactions, "./t.tsv", "./t.tsv"},
      {args.output, "~/out//r.xlsx", "/home/pat/out//r.xlsx"},
      {args.apportionment_file, "~/zips.xlsx", "/home/pat/zips.xlsx"},
  };
  // Resolving replaces a leading "~" and nothing else in these cases: "~/out//r.xlsx" becomes
  // "/home/pat/out//r.xlsx" with its double slash kept, and "./t.tsv" stays as it is.
  for (const auto& c : cases) {
    EXPECT_EQ(c.path.given, c.given);
    EXPECT_EQ(c.path.resolved, c.resolved) << c.given;
  }
  const auto defaults =
      parse_report_args({"--clients", "c", "--transactions", "t", "--output", "o.xlsx"});
  ASSERT_TRUE(std::holds_alternative<ReportArgs>(defaults));
  // The default lookup path has no typed form of its own, so both forms are expected to hold the
  // default path.
  const GivenPath& lookup = std::get<ReportArgs>(defaults).apportionment_file;
  EXPECT_EQ(lookup.resolved, default_apportionment_path());
  EXPECT_EQ(lookup.given, default_apportionment_path());
}

TEST(ParseReportArgs, HelpAndErrorsComeBackAsExits) {
  // Help is asked for without the required options and must still succeed: it is answered before
  // the check for missing options.
  auto help = parse_report_args({"--help"});
  ASSERT_TRUE(std::holds_alternative<CommandLineExit>(help));
  EXPECT_EQ(std::get<CommandLineExit>(help).status, 0);
  // Here --clients and --transactions are missing, which is a usage error. Its status 2 differs
  // from the 1 that the program returns when a run fails.
  auto error = parse_report_args({"--output", "o.xlsx"});
  ASSERT_TRUE(std::holds_alternative<CommandLineExit>(error));
  EXPECT_EQ(std::get<CommandLineExit>(error).status, 2);
}

// --- The option parser, through this command line ----------------------------------------------

using Args = std::vector<std::string>;
using Values = std::map<std::string, std::string, std::less<>>;
using Flags = std::set<std::string, std::less<>>;

// Lies outside the exit statuses 0 and 2 that the cases expect, so one `status` field can say both
// whether a command line parses and how it exits.
constexpr int PARSED = -1;

// One row of the parser's table. The defaults let a row stop early: a refused command line needs
// no values or flags, and a parsed one leaves `fragment` empty because it is not looked at.
struct Case {
  std::string name;
  Args args;
  int status = PARSED;        // PARSED, or the exit status of help (0) or a usage error (2)
  std::string fragment = {};  // for help and errors: a text the output must contain
  Values values = {};         // for parsed command lines: every value, besides the three required
  Flags flags = {};
};

// The extra words go after the required options. This lets a case give --clients a second time and
// see the later one win, and it keeps an option that lacks its value at the very end of the line.
Args with_required(Args more) {
  Args args = {"--clients", "c.csv", "--transactions", "t.csv", "--output", "o.xlsx"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Counterpart of `with_required`: the test compares the whole map of values, so the three required
// entries have to be part of what a case expects.
Values with_required_values(Values more) {
  Values values = {{"clients", "c.csv"}, {"transactions", "t.csv"}, {"output", "o.xlsx"}};
  // Assigning matters for a repeated option. With {"clients", "second.csv"} the entry "c.csv" is
  // replaced, whereas a plain insert would keep "c.csv" and the case would fail.
  for (auto& [name, value] : more) values.insert_or_assign(name, value);
  return values;
}

// Runs each case through the parser alone, so values are seen as typed, before defaults are filled
// in: an option left out has no entry in the map, and --output-mode shows up only when it was
// given.
TEST(ReportCommandLine, ParsesAsTheOptionParserPromises) {
  // Some rows turn on how words are consumed. In "an option name as the value", --clients takes
  // "--transactions" as its path, so "t" is left over and is the word complained about.
  // --zip-column may stand without a value and so does not take a word that begins with a dash:
  // "-Zip" is then read as an option and refused, while "--zip-column=-Zip" works. In "optional
  // value taken back" the second, bare --zip-column removes the "Zip" given before it, so no entry
  // remains.
  const std::vector<Case> cases = {
      // Required options: every missing one is named.
      {"nothing", {}, 2, "missing required options: --clients, --transactions, --output"},
      {"two missing",
       {"--clients", "c.csv"},
       2,
       "missing required options: --transactions, --output"},
      {"one missing",
       {"--clients", "c", "--transactions", "t"},
       2,
       "missing required option: --output"},
      // Words that are not options.
      {"unknown option", with_required({"--bogus"}), 2, "unknown option '--bogus'"},
      {"unknown joined", with_required({"--bogus=1"}), 2, "unknown option '--bogus'"},
      {"unknown short", with_required({"-x"}), 2, "unknown option '-x'"},
      {"positional", with_required({"stray.csv"}), 2, "unexpected argument 'stray.csv'"},
      {"positional after --", with_required({"--", "x"}), 2, "unexpected argument 'x'"},
      {"lone --", with_required({"--"}), PARSED, "", with_required_values({})},
      // Values.
      {"joined values",
       {"--clients=a=b", "--transactions=t", "--output=o.xlsx"},
       PARSED,
       "",
       {{"clients", "a=b"}, {"transactions", "t"}, {"output", "o.xlsx"}}},
      {"last occurrence wins", with_required({"--clients", "second.csv"}), PARSED, "",
       with_required_values({{"clients", "second.csv"}})},
      {"empty value", with_required({"--client-name-column", ""}), PARSED, "",
       with_required_values({{"client-name-column", ""}})},
      {"joined empty value", with_required({"--client-name-column="}), PARSED, "",
       with_required_values({{"client-name-column", ""}})},
      {"joined dash value", with_required({"--client-name-column=-Name"}), PARSED, "",
       with_required_values({{"client-name-column", "-Name"}})},
      {"lone dash is a value", with_required({"--client-name-column", "-"}), PARSED, "",
       with_required_values({{"client-name-column", "-"}})},
      // A needed value is the next argument, whatever it begins with.
      {"separate dash value", with_required({"--client-name-column", "-Name"}), PARSED, "",
       with_required_values({{"client-name-column", "-Name"}})},
      {"a header that looks like a negative number", with_required({"--net-column", "-1.2"}),
       PARSED, "", with_required_values({{"net-column", "-1.2"}})},
      {"paths that begin with a dash",
       {"--clients", "-c.csv", "--transactions", "--t.csv", "--output", "-r.xlsx"},
       PARSED,
       "",
       {{"clients", "-c.csv"}, {"transactions", "--t.csv"}, {"output", "-r.xlsx"}}},
      {"a choice that begins with a dash", with_required({"--output-mode", "-full"}), 2,
       "invalid value '-full' for --output-mode"},
      {"value missing at the end", with_required({"--net-column"}), 2,
       "option --net-column needs a value"},
      {"an option name as the value",
       {"--clients", "--transactions", "t", "--output", "o"},
       2,
       "unexpected argument 't'"},
      // Choices.
      {"choice", with_required({"--output-mode", "zip-only"}), PARSED, "",
       with_required_values({{"output-mode", "zip-only"}})},
      {"choice outside the list", with_required({"--output-mode", "zip"}), 2,
       "invalid value 'zip' for --output-mode: choose 'full' or 'zip-only'"},
      {"choices are whole words", with_required({"--output-mode=ful"}), 2, "invalid value 'ful'"},
      // Flags.
      {"flags",
       with_required({"--print-columns", "--diagnostics", "--diagnostics"}),
       PARSED,
       "",
       with_required_values({}),
       {"diagnostics", "print-columns"}},
      {"flag with a value", with_required({"--diagnostics=yes"}), 2,
       "option --diagnostics takes no value"},
      // The optional value.
      {"optional value given", with_required({"--zip-column", "Zip"}), PARSED, "",
       with_required_values({{"zip-column", "Zip"}})},
      {"optional value last", with_required({"--zip-column"}), PARSED, "",
       with_required_values({})},
      {"optional value before an option",
       with_required({"--zip-column", "--diagnostics"}),
       PARSED,
       "",
       with_required_values({}),
       {"diagnostics"}},
      {"optional value taken back", with_required({"--zip-column", "Zip", "--zip-column"}), PARSED,
       "", with_required_values({})},
      {"optional value joined", with_required({"--zip-column=-Zip"}), PARSED, "",
       with_required_values({{"zip-column", "-Zip"}})},
      {"optional value that begins with a dash needs the equals sign",
       with_required({"--zip-column", "-Zip"}), 2, "unknown option '-Zip'"},
      // Abbreviations.
      {"ambiguous prefix", with_required({"--out=o2.xlsx"}), 2,
       "ambiguous option '--out' could match --output, --output-mode"},
      {"prefixes",
       {"--clients", "c", "--transactions", "t", "--output", "o", "--diag", "--zip", "Z", "--gro",
        "G", "--apport=a.xlsx"},
       PARSED,
       "",
       {{"clients", "c"},
        {"transactions", "t"},
        {"output", "o"},
        {"zip-column", "Z"},
        {"gross-column", "G"},
        {"apportionment-file", "a.xlsx"}},
       {"diagnostics"}},
      // The audit's flag leaves every shorter form that worked before it as it was.
      {"prefixes beside the audit flag",
       {"--clients", "c", "--transactions", "t", "--output", "o", "--a", "a.xlsx", "--di", "--p",
        "--n", "N", "--with"},
       PARSED,
       "",
       {{"clients", "c"},
        {"transactions", "t"},
        {"output", "o"},
        {"apportionment-file", "a.xlsx"},
        {"net-column", "N"}},
       {"diagnostics", "print-columns", "with-audit"}},
      {"audit flag by its first letter",
       with_required({"--w"}),
       PARSED,
       "",
       with_required_values({}),
       {"with-audit"}},
      {"audit flag with a value", with_required({"--with-audit=yes"}), 2,
       "option --with-audit takes no value"},
      // The filing flag is told apart from the audit's by the letter after "with-".
      {"filing flag by its first own letter",
       with_required({"--with-f"}),
       PARSED,
       "",
       with_required_values({}),
       {"with-filing"}},
      {"audit flag by its first own letter",
       with_required({"--with-a", "--with-"}),
       PARSED,
       "",
       with_required_values({}),
       {"with-audit"}},
      {"ambiguous prefix names all", with_required({"--transaction", "x"}), 2,
       "ambiguous option '--transaction' could match --transactions, "
       "--transaction-client-id-column, --transaction-name-column, --transaction-type-column"},
      {"ambiguous joined prefix", with_required({"--client=x"}), 2, "ambiguous option '--client'"},
      {"--output is whole though --output-mode begins with it",
       {"--clients", "c", "--transactions", "t", "--output", "o"},
       PARSED,
       "",
       {{"clients", "c"}, {"transactions", "t"}, {"output", "o"}}},
      // How the inputs are laid out.
      {"header rows and delimiters",
       with_required({"--header-row", "5", "--client-header-row=3", "--delimiter", ";",
                      "--transaction-delimiter", "\t"}),
       PARSED, "",
       with_required_values({{"header-row", "5"},
                             {"client-header-row", "3"},
                             {"delimiter", ";"},
                             {"transaction-delimiter", "\t"}})},
      {"header row zero", with_required({"--header-row", "0"}), 2,
       "invalid value '0' for --header-row: give the row number of the headers, from 1 to "
       "1048576"},
      {"header row past the last", with_required({"--client-header-row", "1048577"}), 2,
       "invalid value '1048577' for --client-header-row"},
      {"header row not a number", with_required({"--header-row", "5th"}), 2,
       "invalid value '5th' for --header-row"},
      {"header row negative", with_required({"--header-row", "-2"}), 2,
       "invalid value '-2' for --header-row"},
      {"two characters", with_required({"--delimiter", ";;"}), 2,
       "invalid value ';;' for --delimiter: give one character"},
      {"a quote", with_required({"--delimiter", "\""}), 2, "invalid value '\"' for --delimiter"},
      {"no character", with_required({"--transaction-delimiter="}), 2,
       "invalid value '' for --transaction-delimiter"},
      {"not ASCII", with_required({"--delimiter", "\xC2\xA7"}), 2, "for --delimiter"},
      // The inspection needs no output.
      {"inspection",
       {"--clients", "c", "--transactions", "t", "--inspect-columns"},
       PARSED,
       "",
       {{"clients", "c"}, {"transactions", "t"}},
       {"inspect-columns"}},
      {"output still needed without it",
       {"--clients", "c", "--transactions", "t"},
       2,
       "missing required option: --output"},
      // Help.
      {"help", with_required({"--help"}), 0, "usage: ziptally --clients PATH"},
      {"short help alone", {"-h"}, 0, "--output-mode {full,zip-only}"},
      {"help prefix", {"--he"}, 0, "Show this help and exit."},
      {"help with a value", {"--help=1"}, 2, "option --help takes no value"},
      {"error before help", {"--output-mode", "zip", "--help"}, 2, "invalid value 'zip'"},
  };

  for (const Case& c : cases) {
    // Adds the case's name to a failure reported in this round; the checks below do not name the
    // case themselves.
    SCOPED_TRACE(c.name);
    ParseResult result = parse_command_line(report_command_line(), c.args);
    if (c.status == PARSED) {
      const auto* parsed = std::get_if<ParsedOptions>(&result);
      // The message is evaluated only when the check fails, and `result` then holds an exit, so
      // std::get finds what it asks for. A failure here ends the whole test, and the cases after
      // it do not run.
      ASSERT_NE(parsed, nullptr) << std::get<CommandLineExit>(result).text;
      // Equality of the whole containers also catches a value or flag that should not be there.
      // Flags form a set, so --diagnostics given twice counts once.
      EXPECT_EQ(parsed->values, c.values);
      EXPECT_EQ(parsed->flags, c.flags);
      continue;
    }
    const auto* exit = std::get_if<CommandLineExit>(&result);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->status, c.status);
    // A fragment is enough here because the full layout of an error message is checked in a
    // separate test. Help cases use the same search to find one line of the long help text.
    EXPECT_NE(exit->text.find(c.fragment), std::string::npos) << exit->text;
    // The program prints this text as it is and adds no line end, so the text has to bring its
    // own.
    EXPECT_TRUE(exit->text.ends_with("\n"));
  }
}

// Each option added later leaves every short form that worked before it as it was: the same
// options parsed, or refused as before.
TEST(ReportCommandLine, LaterFlagsLeaveEveryWorkingAbbreviationWorking) {
  // Passes because --with-filing answers from "--with-f" on. Without that limit "--w" and "--with"
  // would fit both it and --with-audit, and command lines that used them would be refused as
  // ambiguous.
  test_support::expect_older_abbreviations_kept(
      report_command_line(), {"with-filing"},
      {"--clients", "c", "--transactions", "t", "--output", "o"});
}

TEST(ReportCommandLine, UsageErrorIsTheUsageLineThenOneErrorLine) {
  ParseResult result = parse_command_line(report_command_line(), {"stray"});
  // Compares the complete text, so a change in the required options, their order or the wording of
  // the error shows up here. The usage line names the three required options and sums up the
  // others as "[options]".
  EXPECT_EQ(std::get<CommandLineExit>(result).text,
            "usage: ziptally --clients PATH --transactions PATH --output PATH [options]\n"
            "ziptally: error: unexpected argument 'stray'; every argument is an option starting "
            "with --\n");
}

TEST(ReportCommandLine, TheInputOptionsLeaveEveryWorkingAbbreviationWorking) {
  // These names share beginnings with older ones. "--he", for instance, starts both --help and
  // --header-row and must still ask for help, as the "help prefix" case above also expects.
  test_support::expect_older_abbreviations_kept(
      report_command_line(),
      {"inspect-columns", "header-row", "client-header-row", "transaction-header-row", "delimiter",
       "client-delimiter", "transaction-delimiter"},
      {"--clients", "c.csv", "--transactions", "t.csv", "--output", "o.xlsx"});
}

// One file's own option wins over the option for both; either leaves the other file as usual.
TEST(ReportCommandLine, EachInputGetsItsOwnLayout) {
  // The two formats are what each input should end up with, as header row and then delimiter. With
  // no layout option that is row 1 and a comma.
  const struct {
    Args options;
    TableFormat clients;
    TableFormat transactions;
  } cases[] = {
      {{}, {1, ','}, {1, ','}},
      {{"--header-row", "4"}, {4, ','}, {4, ','}},
      {{"--transaction-header-row", "6", "--header-row", "4"}, {4, ','}, {6, ','}},
      {{"--client-delimiter", ";"}, {1, ';'}, {1, ','}},
      {{"--delimiter", ";", "--transaction-delimiter", "|", "--client-header-row", "2"},
       {2, ';'},
       {1, '|'}},
  };
  // Order on the command line does not decide between a shared and an own option. In the third
  // case --header-row 4 comes after --transaction-header-row 6, yet the transactions keep 6 and
  // the clients get 4. In the last case the shared ";" reaches the clients alone, because the
  // transactions have their own "|", and row 2 stays with the clients.
  for (const auto& c : cases) {
    // Goes through the full argument parsing, since the shared and own options are separate
    // entries in the parser's result and are merged when the settings are filled.
    auto parsed = parse_report_args(with_required(c.options));
    ASSERT_TRUE(std::holds_alternative<ReportArgs>(parsed));
    EXPECT_EQ(std::get<ReportArgs>(parsed).clients_format, c.clients);
    EXPECT_EQ(std::get<ReportArgs>(parsed).transactions_format, c.transactions);
  }
}

TEST(ReportCommandLine, HelpHasOneLineWithinTheWidthPerOption) {
  // An option whose help text grows too long for its line fails here, so the texts in the tool's
  // option table have to stay short.
  test_support::expect_help_one_line_per_option(report_command_line());
}

// "--decisions" shares its first letters with "--description-column" and "--diagnostics": every
// short form keeps naming what it named before.
TEST(ReportCommandLine, TheDecisionsOptionLeavesEveryWorkingAbbreviationWorking) {
  const CommandLineDefinition& now = report_command_line();
  test_support::expect_older_abbreviations_kept(
      now, {"decisions"}, {"--clients", "c.csv", "--transactions", "t.csv", "--output", "o.xlsx"});
  // The new option needs a working short form too. "--dec" is long enough to part it from
  // --description-column and --delimiter, which go on with "des" and "del".
  const ParseResult decisions = parse_command_line(
      now, {"--clients", "c", "--transactions", "t", "--output", "o.xlsx", "--dec", "d.csv"});
  ASSERT_TRUE(std::holds_alternative<ParsedOptions>(decisions));
  // The value is an optional, so this one comparison fails both when the option is absent and when
  // it holds another text.
  EXPECT_EQ(std::get<ParsedOptions>(decisions).value("decisions"), "d.csv");
}

}  // namespace
}  // namespace ledgerloom
