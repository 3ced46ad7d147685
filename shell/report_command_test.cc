#include "shell/report_command.h"

#include <gtest/gtest.h>

#include "engine/error.h"
#include "shell/testing/temp_folder.h"

namespace ledgerloom::shell {
namespace {

namespace fs = std::filesystem;
using testing::has_run;
using testing::place_standin;
using testing::TempFolder;

template <typename Run>
std::string error_of(Run run) {
  try {
    run();
  } catch (const Error& error) {
    return error.what();
  }
  ADD_FAILURE() << "no error";
  return "";
}

// The lines a stand-in that echoes its arguments printed.
std::string lines(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += argument + "\n";
  return text;
}

const std::vector<std::string> COLUMN_OVERRIDES = {"--client-name-column",
                                                   "Client",
                                                   "--zip-column",
                                                   "Zip",
                                                   "--transaction-name-column",
                                                   "Client Name",
                                                   "--gross-column",
                                                   "Amount",
                                                   "--net-column",
                                                   "Net",
                                                   "--transaction-type-column",
                                                   "Transaction Type"};

// A resource folder with stand-ins as both tools; the paths of the options are passed on as
// given, so they need not exist.
class ReportCommandTest : public ::testing::Test {
 protected:
  fs::path tool(const std::string& name) const {
    return resources_ / "tools" / std::string(platform_folder_name()) / name;
  }
  void place(const std::string& name, const char* standin) { place_standin(tool(name), standin); }
  std::string lookup_workbook() const {
    return (resources_ / "config" / "apportionment_zips.xlsx").string();
  }
  // The arguments "ziptally" must get for `options_`, up to and including the output mode.
  std::vector<std::string> ziptally_arguments(const std::string& mode) const {
    std::vector<std::string> arguments = {"--clients",      options_.client_path,
                                          "--transactions", options_.transaction_path,
                                          "--output",       options_.output_path};
    arguments.insert(arguments.end(), COLUMN_OVERRIDES.begin(), COLUMN_OVERRIDES.end());
    arguments.insert(arguments.end(),
                     {"--apportionment-file", lookup_workbook(), "--output-mode", mode});
    return arguments;
  }

  TempFolder temp_;
  fs::path resources_ = temp_.path() / "resources";
  // Relative, "~"-led and empty paths: the shell neither resolves nor checks them.
  ReportOptions options_{"clients.csv",         "~/Downloads/transactions.xlsx",
                         "out/zip totals.xlsx", false,
                         "anonymized",          false};
};

TEST_F(ReportCommandTest, RunsTheReportToolWithTwentyTwoArgumentsAndNotTheOther) {
  place("ziptally", ECHO_TOOL);
  place("rowmask", ECHO_TOOL);
  const ReportResult result = run_report(resources_, options_);
  EXPECT_EQ(result.report.stdout_text, lines(ziptally_arguments("zip-only")));
  EXPECT_EQ(result.report.stderr_text, "");
  EXPECT_FALSE(result.anonymize.has_value());  // although a folder was given
  EXPECT_FALSE(has_run(tool("rowmask")));
  EXPECT_FALSE(fs::exists(lookup_workbook()));  // its path is passed all the same
}

TEST_F(ReportCommandTest, DebugMatchingAsksForTheFullWorkbookDiagnosticsAndColumns) {
  place("ziptally", ECHO_TOOL);
  options_.debug_matching = true;
  std::vector<std::string> expected = ziptally_arguments("full");
  expected.insert(expected.end(), {"--diagnostics", "--print-columns"});
  ASSERT_EQ(expected.size(), 24u);
  EXPECT_EQ(run_report(resources_, options_).report.stdout_text, lines(expected));
}

TEST_F(ReportCommandTest, DeidentifyRunsTheSecondToolWithEighteenArguments) {
  place("ziptally", ECHO_TOOL);
  place("rowmask", ECHO_TOOL);
  options_.deidentify = true;
  const ReportResult result = run_report(resources_, options_);
  EXPECT_EQ(result.report.stdout_text, lines(ziptally_arguments("zip-only")));
  std::vector<std::string> expected = {"--clients",      options_.client_path,
                                       "--transactions", options_.transaction_path,
                                       "--output-dir",   options_.deidentify_dir};
  expected.insert(expected.end(), COLUMN_OVERRIDES.begin(), COLUMN_OVERRIDES.end());
  ASSERT_TRUE(result.anonymize.has_value());
  EXPECT_EQ(result.anonymize->stdout_text, lines(expected));
}

TEST_F(ReportCommandTest, AFailedReportStopsTheRunWithItsError) {
  place("ziptally", FAILING_TOOL);
  place("rowmask", ECHO_TOOL);
  options_.deidentify = true;
  EXPECT_EQ(error_of([&] { run_report(resources_, options_); }),
            "Error: ziptally stand-in failed\n");
  EXPECT_FALSE(has_run(tool("rowmask")));
}

TEST_F(ReportCommandTest, AFailedDeidentificationGivesOnlyItsError) {
  place("ziptally", ECHO_TOOL);
  place("rowmask", FAILING_TOOL);
  options_.deidentify = true;
  EXPECT_EQ(error_of([&] { run_report(resources_, options_); }),
            "Error: rowmask stand-in failed\n");
  EXPECT_TRUE(has_run(tool("ziptally")));
}

TEST_F(ReportCommandTest, AMissingToolCannotRun) {
  EXPECT_EQ(error_of([&] { run_report(resources_, options_); }),
            "Could not run ziptally: No such file or directory");
}

TEST_F(ReportCommandTest, TheLookupWorkbookPathIsPassedAsRepairedText) {
  resources_ = temp_.path() / "r\xE9sources";  // not UTF-8: the tool still runs from there
  place("ziptally", ECHO_TOOL);
  const std::string repaired = (temp_.path() / "r\xEF\xBF\xBDsources").string();
  const std::string output = run_report(resources_, options_).report.stdout_text;
  EXPECT_NE(output.find("--apportionment-file\n" + repaired + "/config/apportionment_zips.xlsx\n"),
            std::string::npos)
      << output;
}

TEST(ProjectRootTest, IsTheFolderAboveTheShellSources) {
  EXPECT_EQ(project_root(), fs::path(LEDGERLOOM_SOURCE_DIR));
  EXPECT_EQ(project_root_of("/src/ledgerloom/shell"), fs::path("/src/ledgerloom"));
  EXPECT_EQ(project_root_of("/src/ledgerloom/shell/"), fs::path("/src/ledgerloom"));
  EXPECT_EQ(project_root_of("/shell"), fs::path("/"));
  for (const char* folder : {"/", "", "shell", "/src/.."}) {
    EXPECT_EQ(error_of([&] { project_root_of(folder); }), "Could not locate project root")
        << folder;
  }
}

}  // namespace
}  // namespace ledgerloom::shell
