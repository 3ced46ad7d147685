// The report command with the real tools, as the build tree lays them out.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/report_command.h"
#include "shell/testing/temp_folder.h"

namespace ledgerloom::shell {
namespace {

using test_support::TempFolder;

const std::filesystem::path SOURCE = LEDGERLOOM_SOURCE_DIR;
const std::filesystem::path RESOURCES =
    std::filesystem::path(LEDGERLOOM_BINARY_DIR) / "shell" / "resources";

TEST(RunReportWithRealTools, WritesTheReportAndTheDeidentifiedCopies) {
  TempFolder temp;
  ReportOptions options;
  options.client_path = (SOURCE / "examples" / "clients.csv").string();
  options.transaction_path = (SOURCE / "examples" / "transactions.csv").string();
  options.output_path = (temp.path() / "report.xlsx").string();
  options.deidentify = true;
  options.deidentify_dir = (temp.path() / "shared").string();
  options.debug_matching = true;

  const ReportResult result = run_report(RESOURCES, options);

  EXPECT_EQ(result.report.stdout_text.rfind("\nDetected columns\n", 0), 0u)
      << result.report.stdout_text;
  EXPECT_NE(result.report.stdout_text.find("Wrote " + options.output_path + "\n"),
            std::string::npos);
  EXPECT_NE(result.report.stdout_text.find("Preflight warnings:\n"), std::string::npos);
  ASSERT_TRUE(result.anonymize.has_value());
  EXPECT_NE(result.anonymize->stdout_text.find("Negative payout rows removed: "),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_regular_file(options.output_path));
  EXPECT_TRUE(
      std::filesystem::is_regular_file(temp.path() / "shared" / "anonymized_client_details.xlsx"));
  EXPECT_TRUE(std::filesystem::is_regular_file(temp.path() / "shared" /
                                               "anonymized_transaction_report.xlsx"));
}

TEST(RunReportWithRealTools, ReportsTheToolsErrorLine) {
  TempFolder temp;
  ReportOptions options;
  options.client_path = (temp.path() / "missing.csv").string();
  options.transaction_path = (SOURCE / "examples" / "transactions.csv").string();
  options.output_path = (temp.path() / "report.xlsx").string();
  try {
    run_report(RESOURCES, options);
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Error: File not found: " + options.client_path + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(options.output_path));
}

}  // namespace
}  // namespace ledgerloom::shell
