// Both tools run as real programs on the same inputs with one thread and with several: what they
// print, their exit status and every byte of the files they write must not depend on the count.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/testing/temp_folder.h"
#include "tests/process.h"

namespace ledgerloom::test {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;
using Args = std::vector<std::string>;

// One archive entry as stored: its name, its CRC and sizes, and its packed bytes as they are.
struct StoredEntry {
  std::string name;
  // The CRC and size describe the unpacked content; the packed size is the length of packed.
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::string packed;
  // Every field counts, so the same content packed differently is still a difference.
  bool operator==(const StoredEntry&) const = default;
};

// Every entry of a written workbook in archive order. The entries' times are left out: they are
// the time of writing.
std::vector<StoredEntry> stored_entries(const std::string& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) throw std::runtime_error("cannot open " + path);
  std::vector<StoredEntry> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    // The name is copied because stat.name belongs to the archive, which is closed before the
    // entries are returned. The buffer gets its full length up front, since zip_fread fills
    // existing memory.
    StoredEntry entry{stat.name, stat.crc, stat.size, std::string(stat.comp_size, '\0')};
    // ZIP_FL_COMPRESSED hands over the bytes without inflating them, so comp_size and not size is
    // the length to expect.
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED);
    if (file == nullptr || zip_fread(file, entry.packed.data(), stat.comp_size) !=
                               static_cast<zip_int64_t>(stat.comp_size)) {
      throw std::runtime_error("cannot read " + entry.name + " of " + path);
    }
    zip_fclose(file);
    entries.push_back(std::move(entry));
  }
  zip_close(archive);
  return entries;
}

// Enough rows for many blocks of the matching pass, with names matched in every way the
// cascade knows, unmatched ones with candidates, payouts, refunds and an odd amount, in a
// transaction file long enough to be read in pieces.
void write_inputs(const TempFolder& folder) {
  const std::vector<std::string> first = {"Ann", "Bo", "Cy", "Dee", "Eli", "Fay", "Gus", "Hal"};
  const std::vector<std::string> last = {"Lee", "Park", "Dunn", "Moss", "Nash", "Ortiz", "Pike"};
  std::string clients = "Client ID,Client Name,City,Zip\n";
  std::vector<std::string> names;
  int id = 0;
  for (const auto& l : last) {
    for (const auto& f : first) {
      names.push_back(f + " " + l);
      ++id;
      clients += "C" + std::to_string(id) + "," + names.back() + ",Portland," +
                 (id % 9 == 0 ? "" : std::to_string(97200 + id % 30)) + "\n";
    }
  }
  std::mt19937 random(7);
  std::string transactions = "Date,Client Name,Description,Transaction Type,Amount,Net,Tip\n";
  for (int row = 0; row < 6000; ++row) {
    const std::string& name = names[random() % names.size()];
    const std::string surname_first =
        name.substr(name.find(' ') + 1) + ", " + name.substr(0, name.find(' '));
    std::string shown;
    switch (random() % 6) {
      case 0:
        shown = name;
        break;
      case 1:
        shown = surname_first;
        break;
      case 2:
        shown = name.substr(0, name.find(' '));
        break;
      case 3:
        shown = "Stranger " + std::to_string(random() % 50);
        break;
      case 4:
        shown = "";
        break;
      default:
        shown = name + " & Guest";
        break;
    }
    const bool payout = random() % 25 == 0;
    const int cents = static_cast<int>(random() % 50000) - (payout ? 60000 : 2000);
    const std::string amount = (cents < 0 ? "-" : "") + std::to_string(std::abs(cents) / 100) +
                               "." + std::to_string(100 + std::abs(cents) % 100).substr(1);
    // Long notes, some quoted over several lines and holding commas, make a file that is read
    // in pieces on several threads, with pieces that start inside a quoted field.
    const std::string who = random() % 3 == 0 ? name : std::string("someone");
    const std::string note(40 + row * 37 % 200, "abc def\n"[row % 8]);
    const std::string description =
        row % 4 == 0 ? "\"Lesson for " + who + ",\r\n" + note + "\n\"\"paid\"\"\""
                     : "Lesson for " + who + " " + std::string(note.size(), 'z');
    transactions += "2024-03-" + std::to_string(1 + row % 28) + "," + shown + "," + description +
                    "," +
                    (payout      ? "Payout"
                     : cents < 0 ? "Refund"
                                 : "Sale") +
                    "," + amount + "," + (row % 97 == 0 ? "\"$1,234.5\"" : amount) + "," +
                    // Two unreadable tips far apart: a run that reads them names the first.
                    (row == 3001   ? "1.2.3"
                     : row == 5002 ? "4.5.6"
                                   : "0.50") +
                    "\n";
  }
  folder.write("clients.csv", clients);
  folder.write("transactions.csv", transactions);
  // Every kind of decision, on payers spread over all blocks, and one that applies to no row.
  folder.write("decisions.csv",
               "Decision,Transaction Name,Client,Zip,Note\n"
               "match,Stranger 3,C2,,\n"
               "client zip,,C9,97230,\n"
               "payer zip,Stranger 7,,97299,\n"
               "not a client,Stranger 11,,,\n"
               "match,Nobody Here,C1,,\n");
}

// The same inputs as workbooks that a real program writes (openpyxl: inline strings, a
// transactions sheet of more than a megabyte, read in pieces on several threads).
void write_workbook_inputs(const TempFolder& folder) {
  write_inputs(folder);
  const std::string script =
      "import csv, sys, openpyxl\n"
      "for name in sys.argv[1:]:\n"
      "    book = openpyxl.Workbook()\n"
      "    sheet = book.active\n"
      "    with open(name + '.csv', newline='') as f:\n"
      "        for row in csv.reader(f):\n"
      "            sheet.append(row)\n"
      "    book.save(name + '.xlsx')\n";
  const ProcessResult converted =
      run_program("/usr/bin/python3", {"-c", script, "clients", "transactions"},
                  {.working_dir = folder.path().string()});
  ASSERT_EQ(converted.status, 0) << converted.err;
}

struct ToolRun {
  ProcessResult result;
  std::vector<std::vector<StoredEntry>> workbooks;
};

// The folder is the working directory, so relative paths in args resolve inside it, and the thread
// count reaches the program through its environment.
ToolRun run_with(const std::string& program, const Args& args, const std::string& threads,
                 const TempFolder& folder, const std::vector<std::string>& outputs) {
  ToolRun run;
  run.result = run_program(
      program, args,
      {.working_dir = folder.path().string(), .environment = {{"LEDGERLOOM_THREADS", threads}}});
  for (const std::string& output : outputs) {
    // A missing file becomes an empty list instead of an error, so whether a failing run leaves a
    // file is compared as well.
    run.workbooks.push_back(fs::exists(folder.path(output)) ? stored_entries(folder.path(output))
                                                            : std::vector<StoredEntry>{});
  }
  return run;
}

struct ToolCase {
  const char* label;
  const char* program;
  Args args;
  std::vector<std::string> outputs;  // relative to the working folder
  bool workbooks = false;            // the inputs as .xlsx workbooks
};

TEST(ThreadCount, EveryByteTheToolsWriteIsTheSameWithOneThreadAndWithSeveral) {
  const Args report = {"--clients",        "clients.csv",          "--transactions",
                       "transactions.csv", "--apportionment-file", "none.xlsx",
                       "--output",         "out/report.xlsx"};
  const std::vector<ToolCase> cases = {
      {"full report with diagnostics",
       ZIPTALLY_PATH,
       [&] {
         Args a = report;
         a.insert(a.end(), {"--output-mode", "full", "--diagnostics", "--print-columns"});
         return a;
       }(),
       {"out/report.xlsx"}},
      {"full report with decisions",
       ZIPTALLY_PATH,
       [&] {
         Args a = report;
         a.insert(a.end(),
                  {"--output-mode", "full", "--diagnostics", "--decisions", "decisions.csv"});
         return a;
       }(),
       {"out/report.xlsx"}},
      {"zip-only report",
       ZIPTALLY_PATH,
       [&] {
         Args a = report;
         a.insert(a.end(), {"--output-mode", "zip-only"});
         return a;
       }(),
       {"out/report.xlsx"}},
      {"de-identified files",
       ROWMASK_PATH,
       {"--clients", "clients.csv", "--transactions", "transactions.csv", "--output-dir",
        "out/masked", "--client-name-column", "Client Name"},
       {"out/masked/anonymized_client_details.xlsx",
        "out/masked/anonymized_transaction_report.xlsx"}},
      {"a failing run",
       ZIPTALLY_PATH,
       {"--clients", "clients.csv", "--transactions", "transactions.csv", "--net-column", "Tip",
        "--output", "out/report.xlsx"},
       {"out/report.xlsx"}},
      {"full report from workbooks",
       ZIPTALLY_PATH,
       {"--clients", "clients.xlsx", "--transactions", "transactions.xlsx", "--apportionment-file",
        "none.xlsx", "--output", "out/report.xlsx", "--output-mode", "full", "--diagnostics"},
       {"out/report.xlsx"},
       true},
      {"a failing run from workbooks",
       ZIPTALLY_PATH,
       {"--clients", "clients.xlsx", "--transactions", "transactions.xlsx", "--net-column", "Tip",
        "--output", "out/report.xlsx"},
       {"out/report.xlsx"},
       true},
  };
  for (const ToolCase& c : cases) {
    std::vector<ToolRun> runs;
    for (const char* threads : {"1", "2", "5"}) {
      TempFolder folder;
      if (c.workbooks) {
        write_workbook_inputs(folder);
      } else {
        write_inputs(folder);
      }
      runs.push_back(run_with(c.program, c.args, threads, folder, c.outputs));
    }
    for (std::size_t i = 1; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].result.status, runs[0].result.status) << c.label;
      EXPECT_EQ(runs[i].result.out, runs[0].result.out) << c.label;
      EXPECT_EQ(runs[i].result.err, runs[0].result.err) << c.label;
      EXPECT_TRUE(runs[i].workbooks == runs[0].workbooks) << c.label;
    }
    if (std::string(c.label).starts_with("a failing run")) {
      EXPECT_NE(runs[0].result.status, 0) << runs[0].result.out;
      EXPECT_NE(runs[0].result.err.find("Could not parse amount: '1.2.3'"), std::string::npos)
          << runs[0].result.err;
    } else {
      EXPECT_EQ(runs[0].result.status, 0) << runs[0].result.err;
      for (const auto& workbook : runs[0].workbooks) EXPECT_FALSE(workbook.empty()) << c.label;
    }
    if (std::string(c.label) == "full report with decisions") {
      // The decisions were read and applied: only the one for no row is listed as unused.
      EXPECT_NE(runs[0].result.out.find(
                    "Unused decisions: row 6 of decisions.csv applied to no transaction."),
                std::string::npos)
          << runs[0].result.out;
    }
  }
}

}  // namespace
}  // namespace ledgerloom::test
