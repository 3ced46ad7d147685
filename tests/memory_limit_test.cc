// When a machine runs short of memory, the tools still end with one error line and status 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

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

// The address-space limit that the tools keep to: 24 times the bytes of both inputs plus 64 MiB.
std::string promised_limit(const TempFolder& folder) {
  const auto bytes = std::filesystem::file_size(folder.path() / "clients.csv") +
                     std::filesystem::file_size(folder.path() / "transactions.csv");
  return "--as=" + std::to_string(24 * bytes + (std::size_t{64} << 20));
}

// A client list of `count` clients whose names are `length` characters of made-up words, each
// name its own, as a long list of trusts or firms has them.
std::string long_named_clients(std::size_t count, std::size_t length) {
  static const std::vector<std::string> syllables = {"an", "be", "co", "da", "el", "fi", "go",
                                                     "ha", "in", "jo", "ka", "li", "mo", "nu",
                                                     "or", "pe", "ro", "sa", "ti", "ve"};
  std::mt19937 random(11);
  std::string rows = "Client,Zip\n";
  for (std::size_t c = 0; c < count; ++c) {
    std::string name;
    while (name.size() < length) {
      for (std::size_t s = 2 + random() % 4; s > 0; --s) name += syllables[random() % 20];
      name += ' ';
    }
    name.resize(length);
    if (name.back() == ' ') name.back() = 'x';
    rows += name + ",97201\n";
  }
  return rows;
}

ProcessResult run_limited(const std::string& program, const std::string& limit,
                          std::vector<std::string> args, const TempFolder& folder,
                          const std::string& threads = "") {
  ProcessOptions options;
  options.working_dir = folder.path().string();
  if (!threads.empty()) options.environment["LEDGERLOOM_THREADS"] = threads;
  args.insert(args.begin(), {limit, program});
  return run_program("/usr/bin/prlimit", args, options);
}

const std::vector<std::string> ZIPTALLY_ARGS = {"--clients",        "clients.csv", "--transactions",
                                                "transactions.csv", "--output",    "report.xlsx"};
const std::vector<std::string> ROWMASK_ARGS = {"--clients",        "clients.csv",  "--transactions",
                                               "transactions.csv", "--output-dir", "masked"};

// Long client names once cost the client index about 90 bytes per byte of names; whatever the
// number of clients, both tools now finish within the bound the readers keep.
TEST(MemoryLimit, LongClientNamesStayWithinTheBoundOfTheBytesRead) {
  if (test_support::ADDRESS_SANITIZER)
    GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  struct Case {
    std::size_t clients;
    std::size_t name_length;
  };
  for (const Case c : {Case{10000, 200}, Case{40000, 200}, Case{20000, 400}}) {
    TempFolder folder;
    folder.write("clients.csv", long_named_clients(c.clients, c.name_length));
    folder.write("transactions.csv", "Client Name,Amount,Net\nfi an,1.00,1.00\nNobody,2.00,2.00\n");
    const std::string limit = promised_limit(folder);
    const ProcessResult report = run_limited(ZIPTALLY_PATH, limit, ZIPTALLY_ARGS, folder);
    EXPECT_EQ(report.status, 0) << c.clients << " clients: " << report.err;
    const ProcessResult masked = run_limited(ROWMASK_PATH, limit, ROWMASK_ARGS, folder);
    EXPECT_EQ(masked.status, 0) << c.clients << " clients: " << masked.out;
  }
}

// Each thread once reserved an allocator arena of 64 MiB and a stack of 8 MiB, so that a limit
// one thread finished within stopped a run on many threads with "not enough memory". The
// smallest limit one thread needs is found by bisection; every thread count then finishes a
// little above it, with the same output.
TEST(MemoryLimit, ALimitThatOneThreadFitsFitsAnyNumberOfThreads) {
  if (test_support::ADDRESS_SANITIZER)
    GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  TempFolder folder;
  std::mt19937 random(5);
  std::string clients = "Client,Zip\n";
  std::string transactions = "Client Name,Amount,Net,Description\n";
  for (int c = 0; c < 3000; ++c) clients += "Client " + std::to_string(c) + " Smith,97201\n";
  for (int t = 0; t < 12000; ++t) {
    const auto c = random() % 3500;  // some names are nobody's
    transactions += "client " + std::to_string(c) + (t % 3 ? " smith" : "") + "," +
                    std::to_string(c % 97) + ".25,1.00,Paid by client " + std::to_string(t) + "\n";
  }
  folder.write("clients.csv", clients);
  folder.write("transactions.csv", transactions);
  std::vector<std::string> args = ZIPTALLY_ARGS;
  for (std::string option : {"--output-mode", "full", "--diagnostics"}) args.push_back(option);

  const auto report = [&](std::size_t limit, const std::string& threads) {
    return run_limited(ZIPTALLY_PATH, "--as=" + std::to_string(limit), args, folder, threads);
  };
  constexpr std::size_t MIB = std::size_t{1} << 20;
  std::size_t fails = 16 * MIB;
  std::size_t fits = 1024 * MIB;
  ASSERT_EQ(report(fits, "1").status, 0);
  while (fits - fails > 8 * MIB) {
    const std::size_t middle = (fails + fits) / 2;
    (report(middle, "1").status == 0 ? fits : fails) = middle;
  }
  const std::string expected = report(fits, "1").out;
  const std::size_t limit = fits + fits / 10 + 8 * MIB;
  for (const std::string threads : {"2", "4", "16"}) {
    const ProcessResult run = report(limit, threads);
    EXPECT_EQ(run.status, 0) << threads << " threads: " << run.err;
    EXPECT_EQ(run.out, expected) << threads << " threads";
  }
}

}  // namespace
}  // namespace ledgerloom::test
