// The report command with the real tools, as the build tree lays them out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/report_command.h"
#include "shell/testing/temp_folder.h"

namespace ledgerloom::shell {
namespace {

using test_support::TempFolder;

// The examples are read from the source tree and the resources from the build tree; the build
// passes in both roots as macros.
const std::filesystem::path SOURCE = LEDGERLOOM_SOURCE_DIR;
const std::filesystem::path RESOURCES =
    std::filesystem::path(LEDGERLOOM_BINARY_DIR) / "shell" / "resources";

// The whole run with both tools. run_report throws on the first failure, so the expectations below
// are reached only when ziptally and rowmask have both succeeded.
TEST(RunReportWithRealTools, WritesTheReportAndTheDeidentifiedCopies) {
  TempFolder temp;
  ReportOptions options;
  options.client_path = (SOURCE / "examples" / "clients.csv").string();
  options.transaction_path = (SOURCE / "examples" / "transactions.csv").string();
  options.output_path = (temp.path() / "report.xlsx").string();
  options.deidentify = true;
  options.deidentify_dir = (temp.path() / "shared").string();
  // Switches ziptally's output mode from "zip-only" to "full" and adds --diagnostics and
  // --print-columns; rowmask's command line does not depend on it.
  options.debug_matching = true;

  const ReportResult result = run_report(RESOURCES, options);

  // rfind with position 0 can match only at the very start, so the output has to begin with this
  // heading, not merely contain it.
  EXPECT_EQ(result.report.stdout_text.rfind("\nDetected columns\n", 0), 0u)
      << result.report.stdout_text;
  EXPECT_NE(result.report.stdout_text.find("Wrote " + options.output_path + "\n"),
            std::string::npos);
  EXPECT_NE(result.report.stdout_text.find("Preflight warnings:\n"), std::string::npos);
  // ASSERT rather than EXPECT, because the next lines dereference the optional.
  ASSERT_TRUE(result.anonymize.has_value());
  EXPECT_NE(result.anonymize->stdout_text.find("Negative payout rows removed: "),
            std::string::npos);
  // Each tool's run record came back over its channel and names the files as it wrote them.
  ASSERT_TRUE(result.report.record && result.anonymize->record);
  const auto report_record = nlohmann::json::parse(*result.report.record);
  EXPECT_EQ(report_record["tool"], "ziptally");
  // The output path goes to the tool exactly as given, so the record can be compared with the same
  // string.
  EXPECT_EQ(report_record["output"], options.output_path);
  const auto copies_record = nlohmann::json::parse(*result.anonymize->record);
  EXPECT_EQ(copies_record["outputs"]["clients"],
            (temp.path() / "shared" / "anonymized_client_details.xlsx").string());
  // The records only say what was written; these checks look at the disk itself.
  EXPECT_TRUE(std::filesystem::is_regular_file(options.output_path));
  EXPECT_TRUE(
      std::filesystem::is_regular_file(temp.path() / "shared" / "anonymized_client_details.xlsx"));
  EXPECT_TRUE(std::filesystem::is_regular_file(temp.path() / "shared" /
                                               "anonymized_transaction_report.xlsx"));
}

// Inputs without the fixed names: the run's inspection says which fixed name is missing, the
// other what the tool finds by itself; the headers found run the report.
TEST(RunReportWithRealTools, InspectionFindsByAliasWhatTheFixedNamesMiss) {
  TempFolder temp;
  const std::filesystem::path clients = temp.path() / "clients.csv";
  const std::filesystem::path transactions = temp.path() / "transactions.csv";
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before a
  // tool opens the file.
  std::ofstream(clients) << "Name,Postal Code\nAnn Lee,97201\n";
  std::ofstream(transactions) << "Customer,Gross,Fee,Net,Type,Date\nAnn Lee,10.00,0.50,9.50,Charge,"
                                 "2025-01-02\n";
  // With empty choices the "run" inspection asks for the six fixed headers, such as "Client",
  // which this client file lacks; the "found" inspection gets no column option at all.
  const auto reply = nlohmann::json::parse(
      inspect_columns(RESOURCES, clients.string(), transactions.string(), InputChoices{}));
  // Picks one role of one file out of one of the two inspections, as a copy. A role that is not
  // listed gives null, whose "header" reads as null too; the check on "problem" below tells that
  // apart from a listed role without a header.
  const auto role = [&](const char* which, const char* file, const char* name) {
    for (const auto& entry : reply[which][file]["roles"]) {
      if (entry["role"] == name) return entry;
    }
    return nlohmann::json();
  };
  EXPECT_EQ(role("run", "clients", "client_name")["header"], nullptr);
  EXPECT_NE(role("run", "clients", "client_name")["problem"], nullptr);
  // The header comes back as the file spells it, the alias in lower case.
  EXPECT_EQ(role("found", "clients", "client_name")["header"], "Name");
  EXPECT_EQ(role("found", "transactions", "transaction_name")["alias"], "customer");

  ReportOptions options;
  options.client_path = clients.string();
  options.transaction_path = transactions.string();
  options.output_path = (temp.path() / "report.xlsx").string();
  // Options are named without their leading dashes. The net column is not among them, so it keeps
  // its fixed header "Net", which the transaction file has.
  options.inputs.columns = {{"client-name-column", "Name"},
                            {"zip-column", "Postal Code"},
                            {"transaction-name-column", "Customer"},
                            {"gross-column", "Gross"},
                            {"transaction-type-column", "Type"}};
  const ReportResult result = run_report(RESOURCES, options);
  // Ann Lee is the only client and has the only transaction, so one match shows that the chosen
  // headers were used in both files.
  EXPECT_NE(result.report.stdout_text.find("Matched transactions: 1\n"), std::string::npos)
      << result.report.stdout_text;
}

// The client list the review types from is the one the report reads, decisions applied, and
// listing it writes nothing.
TEST(RunReportWithRealTools, ListsTheClientsAsTheReportReadsThem) {
  TempFolder temp;
  ReportOptions options;
  options.client_path = (SOURCE / "examples" / "clients.csv").string();
  // This file is never created: the listing succeeds only if the tool does without the
  // transactions.
  options.transaction_path = (temp.path() / "not read.csv").string();
  options.output_path = (temp.path() / "report.xlsx").string();
  // The one decision sets the zip of client Gideon Marsh to 97202; its transaction name and note
  // stay empty.
  std::ofstream(temp.path() / "decisions.csv")
      << "Decision,Transaction Name,Client,Zip,Note\nclient zip,,Gideon Marsh,97202,\n";
  options.decisions_path = (temp.path() / "decisions.csv").string();
  const auto listed = nlohmann::json::parse(list_clients(RESOURCES, options));
  std::ifstream in(SOURCE / "examples" / "clients.csv");
  std::size_t rows = 0;
  // Adds one for each line that is not empty. The header line is among them, hence the "rows - 1"
  // below.
  for (std::string line; std::getline(in, line);) rows += !line.empty();
  ASSERT_EQ(listed["clients"].size(), rows - 1);
  EXPECT_EQ(listed["clients"][0],
            nlohmann::json({{"name", "Ada Finch"}, {"zip", "97214"}, {"id", "C-1001"}}));
  // Stays false when the client is not listed at all, so a missing client fails the test as a
  // wrong zip does.
  bool decided = false;
  for (const auto& client : listed["clients"]) {
    if (client["name"] == "Gideon Marsh") decided = client["zip"] == "97202";
  }
  EXPECT_TRUE(decided);
  // The command line names an output file even for a listing, so its absence has to be checked.
  EXPECT_FALSE(std::filesystem::exists(options.output_path));
}

TEST(RunReportWithRealTools, EachStageArrivesWithTheToolsOwnWords) {
  TempFolder temp;
  ReportOptions options;
  options.client_path = (SOURCE / "examples" / "clients.csv").string();
  options.transaction_path = (SOURCE / "examples" / "transactions.csv").string();
  options.output_path = (temp.path() / "report.xlsx").string();
  // Each entry has the form the callback below builds: tool, stage, then the tool's words.
  const std::vector<std::string> report_stages = {
      "ziptally reading_clients: Reading client details",
      "ziptally reading_transactions: Reading transactions", "ziptally matching: Matching clients",
      "ziptally writing: Writing workbook"};
  // The copies are checked for personal data after they are written, and that is a stage too.
  std::vector<std::string> both_stages = report_stages;
  // rowmask starts only after ziptally has finished, so its stages follow as one block.
  both_stages.insert(
      both_stages.end(),
      {"rowmask reading_clients: Reading client details",
       "rowmask reading_transactions: Reading transactions", "rowmask matching: Matching clients",
       "rowmask writing_deidentified: Writing de-identified files",
       "rowmask checking_leaks: Checking for personal data"});
  // Both passes use the same output path, so the second run meets the workbook the first one left.
  for (const bool deidentify : {false, true}) {
    options.deidentify = deidentify;
    options.deidentify_dir = deidentify ? (temp.path() / "shared").string() : "";
    ReportWatch watch;
    std::vector<std::string> stages;
    watch.on_progress = [&](std::string_view tool, const ToolProgress& progress) {
      const std::string seen = std::string(tool) + " " + progress.stage + ": " + progress.words;
      // A tool may send several progress lines within one stage; repeats in a row count once. A
      // stage that came back after another one would be added again and fail the comparison.
      if (stages.empty() || stages.back() != seen) stages.push_back(seen);
    };
    run_report_watched(RESOURCES, options, watch);
    EXPECT_EQ(stages, deidentify ? both_stages : report_stages);
  }
}

// Copies that still hold personal data fail the run as any tool error does, after the report.
TEST(RunReportWithRealTools, ReportsPersonalDataInTheCopiesAsAToolError) {
  TempFolder temp;
  ReportOptions options;
  options.client_path = (SOURCE / "examples" / "clients.csv").string();
  options.transaction_path = (temp.path() / "transactions.csv").string();
  // The e-mail address stands in the free text of the notes, not in a column that the command line
  // names.
  std::ofstream(options.transaction_path)
      << "Date,Client Name,Amount,Net,Transaction Type,Notes\n"
         "2025-01-04,Hollis Brandt,150.00,145.35,Sale,receipt to hb@example.com\n";
  options.output_path = (temp.path() / "report.xlsx").string();
  options.deidentify = true;
  options.deidentify_dir = (temp.path() / "shared").string();
  try {
    run_report(RESOURCES, options);
    // FAIL records the failure and returns from the test; it does not end up in the catch below.
    FAIL() << "no error";
  } catch (const std::exception& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("Wrote " + options.deidentify_dir + "/", 0), 0u) << text;
    // Notes is the sixth column (F) and the row is the first below the header (2), hence cell F2.
    EXPECT_NE(text.find("\nPersonal data in " + options.deidentify_dir +
                        "/anonymized_transaction_report.xlsx, sheet \"Transactions\", cell F2: "
                        "e-mail address\nError: The de-identified files may still contain personal "
                        "data; they were removed.\n"),
              std::string::npos)
        << text;
    // The message names the cell and the kind of data, but must not repeat the address itself.
    EXPECT_EQ(text.find("hb@"), std::string::npos);
  }
  // The workbook was finished before rowmask started, so the later failure leaves it in place.
  EXPECT_TRUE(std::filesystem::is_regular_file(options.output_path));
  // The failed run removed the folder it had created, with nothing in it.
  EXPECT_FALSE(std::filesystem::exists(options.deidentify_dir));
}

TEST(RunReportWithRealTools, ReportsTheToolsErrorLine) {
  TempFolder temp;
  ReportOptions options;
  // Never created, so ziptally fails while reading its inputs.
  options.client_path = (temp.path() / "missing.csv").string();
  options.transaction_path = (SOURCE / "examples" / "transactions.csv").string();
  options.output_path = (temp.path() / "report.xlsx").string();
  try {
    run_report(RESOURCES, options);
    FAIL() << "no error";
  } catch (const std::exception& e) {
    // Compared as a whole: the exception carries the tool's line with its newline and nothing
    // around it.
    EXPECT_EQ(std::string(e.what()), "Error: File not found: " + options.client_path + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(options.output_path));
}

}  // namespace
}  // namespace ledgerloom::shell
