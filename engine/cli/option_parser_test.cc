#include "engine/cli/option_parser.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ziptally/report_cli.h"
#include "rowmask/rowmask_cli.h"

namespace ledgerloom {
namespace {

using Args = std::vector<std::string>;
using Values = std::map<std::string, std::string, std::less<>>;
using Flags = std::set<std::string, std::less<>>;

constexpr int kParsed = -1;

struct Case {
  std::string name;
  Args args;
  int status = kParsed;       // kParsed, or the exit status of help (0) or a usage error (2)
  std::string fragment = {};  // for help and errors: a text the output must contain
  Values values = {};         // for parsed command lines: every value, besides the three required
  Flags flags = {};
};

Args with_required(Args more) {
  Args args = {"--clients", "c.csv", "--transactions", "t.csv", "--output", "o.xlsx"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

Values with_required_values(Values more) {
  Values values = {{"clients", "c.csv"}, {"transactions", "t.csv"}, {"output", "o.xlsx"}};
  for (auto& [name, value] : more) values.insert_or_assign(name, value);
  return values;
}

TEST(OptionParser, ParsesTheReportToolsCommandLines) {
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
      {"lone --", with_required({"--"}), kParsed, "", with_required_values({})},
      // Values.
      {"joined values",
       {"--clients=a=b", "--transactions=t", "--output=o.xlsx"},
       kParsed,
       "",
       {{"clients", "a=b"}, {"transactions", "t"}, {"output", "o.xlsx"}}},
      {"last occurrence wins", with_required({"--clients", "second.csv"}), kParsed, "",
       with_required_values({{"clients", "second.csv"}})},
      {"empty value", with_required({"--client-name-column", ""}), kParsed, "",
       with_required_values({{"client-name-column", ""}})},
      {"joined empty value", with_required({"--client-name-column="}), kParsed, "",
       with_required_values({{"client-name-column", ""}})},
      {"joined dash value", with_required({"--client-name-column=-Name"}), kParsed, "",
       with_required_values({{"client-name-column", "-Name"}})},
      {"lone dash is a value", with_required({"--client-name-column", "-"}), kParsed, "",
       with_required_values({{"client-name-column", "-"}})},
      {"separate dash value is an option", with_required({"--client-name-column", "-Name"}), 2,
       "option --client-name-column needs a value"},
      {"value missing at the end", with_required({"--net-column"}), 2,
       "option --net-column needs a value"},
      {"value missing before an option",
       {"--clients", "--transactions", "t", "--output", "o"},
       2,
       "option --clients needs a value"},
      // Choices.
      {"choice", with_required({"--output-mode", "zip-only"}), kParsed, "",
       with_required_values({{"output-mode", "zip-only"}})},
      {"choice outside the list", with_required({"--output-mode", "zip"}), 2,
       "invalid value 'zip' for --output-mode: choose 'full' or 'zip-only'"},
      {"choices are whole words", with_required({"--output-mode=ful"}), 2, "invalid value 'ful'"},
      // Flags.
      {"flags",
       with_required({"--print-columns", "--diagnostics", "--diagnostics"}),
       kParsed,
       "",
       with_required_values({}),
       {"diagnostics", "print-columns"}},
      {"flag with a value", with_required({"--diagnostics=yes"}), 2,
       "option --diagnostics takes no value"},
      // The optional value.
      {"optional value given", with_required({"--zip-column", "Zip"}), kParsed, "",
       with_required_values({{"zip-column", "Zip"}})},
      {"optional value last", with_required({"--zip-column"}), kParsed, "",
       with_required_values({})},
      {"optional value before an option",
       with_required({"--zip-column", "--diagnostics"}),
       kParsed,
       "",
       with_required_values({}),
       {"diagnostics"}},
      {"optional value taken back", with_required({"--zip-column", "Zip", "--zip-column"}), kParsed,
       "", with_required_values({})},
      {"optional value joined", with_required({"--zip-column=-Zip"}), kParsed, "",
       with_required_values({{"zip-column", "-Zip"}})},
      // Abbreviations.
      {"ambiguous prefix", with_required({"--out=o2.xlsx"}), 2,
       "ambiguous option '--out' could match --output, --output-mode"},
      {"prefixes",
       {"--clients", "c", "--transactions", "t", "--output", "o", "--diag", "--zip", "Z", "--gro",
        "G", "--apport=a.xlsx"},
       kParsed,
       "",
       {{"clients", "c"},
        {"transactions", "t"},
        {"output", "o"},
        {"zip-column", "Z"},
        {"gross-column", "G"},
        {"apportionment-file", "a.xlsx"}},
       {"diagnostics"}},
      {"ambiguous prefix names all", with_required({"--transaction", "x"}), 2,
       "ambiguous option '--transaction' could match --transactions, "
       "--transaction-client-id-column, --transaction-name-column, --transaction-type-column"},
      {"ambiguous joined prefix", with_required({"--client=x"}), 2, "ambiguous option '--client'"},
      {"--output is whole though --output-mode begins with it",
       {"--clients", "c", "--transactions", "t", "--output", "o"},
       kParsed,
       "",
       {{"clients", "c"}, {"transactions", "t"}, {"output", "o"}}},
      // Help.
      {"help", with_required({"--help"}), 0, "usage: ziptally --clients PATH"},
      {"short help alone", {"-h"}, 0, "--output-mode {full,zip-only}"},
      {"help prefix", {"--he"}, 0, "Show this help and exit."},
      {"help with a value", {"--help=1"}, 2, "option --help takes no value"},
      {"error before help", {"--output-mode", "zip", "--help"}, 2, "invalid value 'zip'"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParseResult result = parse_command_line(report_command_line(), c.args);
    if (c.status == kParsed) {
      const auto* parsed = std::get_if<ParsedOptions>(&result);
      ASSERT_NE(parsed, nullptr) << std::get<CommandLineExit>(result).text;
      EXPECT_EQ(parsed->values, c.values);
      EXPECT_EQ(parsed->flags, c.flags);
      continue;
    }
    const auto* exit = std::get_if<CommandLineExit>(&result);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->status, c.status);
    EXPECT_NE(exit->text.find(c.fragment), std::string::npos) << exit->text;
    EXPECT_TRUE(exit->text.ends_with("\n"));
  }
}

TEST(OptionParser, UsageErrorIsTheUsageLineThenOneErrorLine) {
  ParseResult result = parse_command_line(report_command_line(), {"stray"});
  EXPECT_EQ(std::get<CommandLineExit>(result).text,
            "usage: ziptally --clients PATH --transactions PATH --output PATH [options]\n"
            "ziptally: error: unexpected argument 'stray'; every argument is an option starting "
            "with --\n");
}

TEST(OptionParser, ExactNameWinsOverAnOptionItBegins) {
  const CommandLineDefinition definition{
      "tool",
      "Does things.",
      {{"out", OptionKind::kValue, "PATH", {}, false, "Out."},
       {"output", OptionKind::kValue, "PATH", {}, false, "Output."}}};
  const struct {
    Args args;
    Values values;
  } cases[] = {
      {{"--out", "a"}, {{"out", "a"}}},
      {{"--out=a"}, {{"out", "a"}}},
      {{"--outp", "a"}, {{"output", "a"}}},
      {{"--output", "a", "--out", "b"}, {{"out", "b"}, {"output", "a"}}},
  };
  for (const auto& c : cases) {
    ParseResult result = parse_command_line(definition, c.args);
    ASSERT_TRUE(std::holds_alternative<ParsedOptions>(result)) << c.args[0];
    EXPECT_EQ(std::get<ParsedOptions>(result).values, c.values) << c.args[0];
  }
  ParseResult ambiguous = parse_command_line(definition, {"--o", "a"});
  EXPECT_NE(std::get<CommandLineExit>(ambiguous).text.find("could match --out, --output"),
            std::string::npos);
}

TEST(OptionParser, HelpHasOneLineWithinTheWidthPerOption) {
  for (const CommandLineDefinition* definition :
       {&report_command_line(), &rowmask_command_line()}) {
    SCOPED_TRACE(definition->program);
    std::istringstream lines(help_text(*definition));
    std::string line;
    std::size_t option_lines = 0;
    bool in_options = false;
    while (std::getline(lines, line)) {
      EXPECT_LE(line.size(), 100u) << line;
      if (in_options) {
        EXPECT_TRUE(line.starts_with("  -")) << "option text runs onto a second line: " << line;
        ++option_lines;
      }
      if (line == "options:") in_options = true;
    }
    EXPECT_EQ(option_lines, definition->options.size() + 1);  // and -h, --help
  }
}

}  // namespace
}  // namespace ledgerloom
