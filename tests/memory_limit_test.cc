// When a machine runs short of memory, the tools still end with one error line and status 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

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
std::size_t promised_bytes(const TempFolder& folder, const std::string& clients = "clients.csv",
                           const std::string& transactions = "transactions.csv") {
  const auto bytes = std::filesystem::file_size(folder.path() / clients) +
                     std::filesystem::file_size(folder.path() / transactions);
  return 24 * bytes + (std::size_t{64} << 20);
}
std::string promised_limit(const TempFolder& folder) {
  return "--as=" + std::to_string(promised_bytes(folder));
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

// A small workbook (9 KB) whose shared strings repeat one long name down its rows: its report
// sheets once gathered every row's copy of the name whole in memory before writing it, and its
// 21 MB of cell text, copied into a block twice as large once it outgrew 16 MiB, held three times
// its bytes for a moment: 67 MiB where its inputs are promised 64.2. Every output mode now fits
// within the promise, and in little more than what the default one needs.
TEST(MemoryLimit, RepeatedLongTextsStayWithinTheBoundInEveryOutputMode) {
  if (test_support::ADDRESS_SANITIZER)
    GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  TempFolder folder;
  std::string name;
  while (name.size() < 30000) name += "Ann ";
  name.resize(30000);
  const std::string shared =
      R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      "<si><t>Client Name</t></si><si><t>Amount</t></si><si><t>Net</t></si><si><t>" +
      name + "</t></si></sst>";
  std::string rows = R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"
                     R"(<c r="C1" t="s"><v>2</v></c></row>)";
  for (int r = 2; r <= 701; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>3</v></c><c r=\"B" + n +
            "\"><v>10</v></c><c r=\"C" + n + "\"><v>9</v></c></row>";
  }
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"xl/workbook.xml",
       R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
       R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
       R"(<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Target="worksheets/sheet1.xml" Type="http://schemas.)"
       R"(openxmlformats.org/officeDocument/2006/relationships/worksheet"/></Relationships>)"},
      {"xl/sharedStrings.xml", shared},
      {"xl/worksheets/sheet1.xml",
       R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
       "<sheetData>" +
           rows + "</sheetData></worksheet>"},
  };
  const std::string path = folder.path("transactions.xlsx");
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [part, content] : parts) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(archive, part.c_str(), source, ZIP_FL_OVERWRITE), 0);
  }
  ASSERT_EQ(zip_close(archive), 0);
  folder.write("clients.csv", "Client,Zip\nAnn,97201\n");

  const std::vector<std::string> args = {"--clients",         "clients.csv", "--transactions",
                                         "transactions.xlsx", "--output",    "report.xlsx"};
  const auto report = [&](std::size_t limit, std::vector<std::string> mode) {
    std::vector<std::string> all = args;
    all.insert(all.end(), mode.begin(), mode.end());
    return run_limited(ZIPTALLY_PATH, "--as=" + std::to_string(limit), all, folder, "1");
  };
  const std::size_t promised = promised_bytes(folder, "clients.csv", "transactions.xlsx");
  for (const auto& mode : std::vector<std::vector<std::string>>{
           {}, {"--output-mode", "full"}, {"--output-mode", "full", "--diagnostics"}}) {
    const ProcessResult run = report(promised, mode);
    EXPECT_EQ(run.status, 0) << "within the promise, " << ::testing::PrintToString(mode) << ": "
                             << run.err;
  }
  // The smallest limit the default mode needs, by bisection; the sheets of the other modes add
  // little to it (they once added about twice the repeated text).
  constexpr std::size_t MIB = std::size_t{1} << 20;
  std::size_t fails = 16 * MIB;
  std::size_t fits = 1024 * MIB;
  ASSERT_EQ(report(fits, {}).status, 0);
  while (fits - fails > 4 * MIB) {
    const std::size_t middle = (fails + fits) / 2;
    (report(middle, {}).status == 0 ? fits : fails) = middle;
  }
  for (const auto& mode : std::vector<std::vector<std::string>>{
           {"--output-mode", "full"}, {"--output-mode", "full", "--diagnostics"}}) {
    const ProcessResult run = report(fits + 8 * MIB, mode);
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(mode) << ": " << run.err;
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
