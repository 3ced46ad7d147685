#include "ziptally/report_cli.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/base/paths.h"

namespace ledgerloom {
namespace {

// Every field of a parsed command line, one "name=value" a line ("name absent" for an absent
// value), so that a test states the whole record and a failure shows the fields that differ.
std::string fields(const std::variant<ReportArgs, CommandLineExit>& parsed) {
  if (const auto* exit = std::get_if<CommandLineExit>(&parsed)) return "exit: " + exit->text;
  const ReportArgs& args = std::get<ReportArgs>(parsed);
  std::string text;
  const auto add = [&](std::string_view name, const std::optional<std::string>& value) {
    text.append(name).append(value ? "=" + *value : " absent").append("\n");
  };
  add("clients", args.clients);
  add("transactions", args.transactions);
  add("output", args.output);
  add("client_id_column", args.client_id_column);
  add("client_name_column", args.client_name_column);
  add("zip_column", args.zip_column);
  add("transaction_client_id_column", args.transaction_client_id_column);
  add("transaction_name_column", args.transaction_name_column);
  add("gross_column", args.gross_column);
  add("net_column", args.net_column);
  add("description_column", args.description_column);
  add("transaction_type_column", args.transaction_type_column);
  add("print_columns", args.print_columns ? "true" : "false");
  add("diagnostics", args.diagnostics ? "true" : "false");
  add("output_mode", args.output_mode);
  add("apportionment_file", args.apportionment_file);
  return text;
}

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
                "--output-mode",
                "zip-only",
                "--apportionment-file",
                "~/zips.xlsx",
            })),
            "clients=~/c.xlsx\n"
            "transactions=t.tsv\n"
            "output=out/../r.XLSX\n"
            "client_id_column=Client ID\n"
            "client_name_column=\n"
            "zip_column=Postal\n"
            "transaction_client_id_column=Cust #\n"
            "transaction_name_column=Payer\n"
            "gross_column=Gross\n"
            "net_column=Net\n"
            "description_column=Memo\n"
            "transaction_type_column=Type\n"
            "print_columns=true\n"
            "diagnostics=true\n"
            "output_mode=zip-only\n"
            "apportionment_file=~/zips.xlsx\n");
}

TEST(ParseReportArgs, DefaultsWhenLeftOut) {
  EXPECT_EQ(fields(parse_report_args(
                {"--clients", "c", "--transactions", "t", "--output", "o.xlsx", "--zip-column"})),
            "clients=c\n"
            "transactions=t\n"
            "output=o.xlsx\n"
            "client_id_column absent\n"
            "client_name_column absent\n"
            "zip_column absent\n"
            "transaction_client_id_column absent\n"
            "transaction_name_column absent\n"
            "gross_column absent\n"
            "net_column absent\n"
            "description_column absent\n"
            "transaction_type_column absent\n"
            "print_columns=false\n"
            "diagnostics=false\n"
            "output_mode=full\n"
            "apportionment_file=" +
                default_apportionment_path() + "\n");
}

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
