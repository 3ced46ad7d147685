#include "shell/report_command.h"

#include <gtest/gtest.h>

#include "engine/base/error.h"
#include "engine/testing/test_support.h"
#include "shell/testing/temp_folder.h"
#include "shell/testing/tool_arguments.h"

namespace ledgerloom::shell {
namespace {

namespace fs = std::filesystem;
using ::ledgerloom::test_support::error_message;
using test_support::echoed;
using test_support::has_run;
using test_support::place_standin;
using test_support::rowmask_arguments_for;
using test_support::TempFolder;
using test_support::ziptally_arguments_for;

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
    return ziptally_arguments_for(options_, lookup_workbook(), mode);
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
  EXPECT_EQ(result.report.stdout_text, echoed(ziptally_arguments("zip-only")));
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
  EXPECT_EQ(run_report(resources_, options_).report.stdout_text, echoed(expected));
}

TEST_F(ReportCommandTest, DeidentifyRunsTheSecondToolWithEighteenArguments) {
  place("ziptally", ECHO_TOOL);
  place("rowmask", ECHO_TOOL);
  options_.deidentify = true;
  const ReportResult result = run_report(resources_, options_);
  EXPECT_EQ(result.report.stdout_text, echoed(ziptally_arguments("zip-only")));
  ASSERT_TRUE(result.anonymize.has_value());
  EXPECT_EQ(result.anonymize->stdout_text, echoed(rowmask_arguments_for(options_)));
}

TEST_F(ReportCommandTest, AFailedReportStopsTheRunWithItsError) {
  place("ziptally", FAILING_TOOL);
  place("rowmask", ECHO_TOOL);
  options_.deidentify = true;
  EXPECT_EQ(error_message([&] { run_report(resources_, options_); }),
            "Error: ziptally stand-in failed\n");
  EXPECT_FALSE(has_run(tool("rowmask")));
}

TEST_F(ReportCommandTest, AFailedDeidentificationGivesOnlyItsError) {
  place("ziptally", ECHO_TOOL);
  place("rowmask", FAILING_TOOL);
  options_.deidentify = true;
  EXPECT_EQ(error_message([&] { run_report(resources_, options_); }),
            "Error: rowmask stand-in failed\n");
  EXPECT_TRUE(has_run(tool("ziptally")));
}

TEST_F(ReportCommandTest, AMissingToolCannotRun) {
  EXPECT_EQ(error_message([&] { run_report(resources_, options_); }),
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
    EXPECT_EQ(error_message([&] { project_root_of(folder); }), "Could not locate project root")
        << folder;
  }
}

}  // namespace
}  // namespace ledgerloom::shell
