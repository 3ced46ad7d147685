// When a machine runs short of memory, the tools still end with one error line and status 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/testing/test_support.h"
#include "tests/process.h"

namespace ledgerloom::test {
namespace {

using test_support::TempFolder;

TEST(MemoryLimit, ToolsEndWithOneErrorLineWhenMemoryRunsShort) {
  // The tools are built like this test; under AddressSanitizer a limit on the address space
  // stops them before they start.
  if (test_support::ADDRESS_SANITIZER)
    GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  TempFolder folder;
  // Rows of one letter cost the most memory per byte of file: far more than the limit below.
  std::string rows = "Client\n";
  for (int i = 0; i < (4 << 20); ++i) rows += "a\n";
  folder.write("clients.csv", rows);
  folder.write("transactions.csv", "Client Name,Amount,Net\n");
  ProcessOptions options;
  options.working_dir = folder.path().string();
  const std::string limit = "--as=" + std::to_string(96 << 20);

  const ProcessResult report =
      run_program("/usr/bin/prlimit",
                  {limit, ZIPTALLY_PATH, "--clients", "clients.csv", "--transactions",
                   "transactions.csv", "--output", "report.xlsx"},
                  options);
  EXPECT_EQ(report.status, 1);
  EXPECT_EQ(report.err, "Error: There is not enough memory to finish the report.\n");

  const ProcessResult masked = run_program(
      "/usr/bin/prlimit",
      {limit, ROWMASK_PATH, "--clients", "clients.csv", "--transactions", "transactions.csv"},
      options);
  EXPECT_EQ(masked.status, 1);
  EXPECT_THAT(masked.out,
              ::testing::EndsWith(
                  "Error: There is not enough memory to finish the de-identified files.\n"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "report.xlsx"));
}

}  // namespace
}  // namespace ledgerloom::test
