// Exports as spreadsheet programs write them: semicolons between the fields, title lines above the
// headers (engine/testdata/exports, made by scripts/make_export_fixtures.sh). Read with the header
// row and delimiter options, both tools give what they give for the clean files, with row numbers
// as the exported file counts them; the column inspection proposes exactly those options.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/testing/test_support.h"
#include "tests/process.h"
#include "tests/workbook_contents.h"

namespace ledgerloom::test {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Args = std::vector<std::string>;
using Json = nlohmann::json;

// The programs run in a temporary folder, so the path must lead to the source tree from there.
std::string export_path(const std::string& name) {
  return test_support::source_path("engine/testdata/exports/" + name);
}

// One pair of inputs and what is expected of it. The report, de-identification and inspection
// tests all go through the same list, so a new entry has to hold for the three of them.
struct ExportCase {
  std::string name;
  std::string clients;
  std::string transactions;
  Args options;            // what makes the export read as the clean file
  // One less than the transactions' header row: headers in row 5 have 4 rows above them. It shifts
  // the expected row numbers, so it must change together with the options.
  std::size_t rows_above;  // title rows above the transaction report's headers
  Json client_proposals;   // what the inspection proposes without the options
  Json transaction_proposals;
};

const std::vector<ExportCase>& export_cases() {
  // In the first case --header-row 5 applies to both files and --client-header-row 3 overrides it
  // for the clients. A file that needs no options has Json::object() as its proposals, since an
  // empty {} would make a JSON null and not equal the empty object.
  static const std::vector<ExportCase> cases = {
      {"titles above the headers of both workbooks, one file's row given for both",
       "gnumeric_titled_clients.xlsx",
       "libreoffice_titled_transactions.xlsx",
       {"--header-row", "5", "--client-header-row", "3"},
       4,
       {{"header_row", 3}},
       {{"header_row", 5}}},
      {"semicolons, and titles too",
       "gnumeric_semicolon_clients.csv",
       "libreoffice_titled_semicolon_transactions.csv",
       {"--client-delimiter", ";", "--transaction-delimiter", ";", "--transaction-header-row", "5"},
       4,
       {{"delimiter", ";"}},
       {{"header_row", 5}, {"delimiter", ";"}}},
      {"semicolons in both files",
       "gnumeric_semicolon_clients.csv",
       "libreoffice_semicolon_transactions.csv",
       {"--delimiter", ";"},
       0,
       {{"delimiter", ";"}},
       {{"delimiter", ";"}}},
      {"semicolons in one file",
       "clean_clients.csv",
       "libreoffice_semicolon_transactions.csv",
       {"--transaction-delimiter", ";"},
       0,
       Json::object(),
       {{"delimiter", ";"}}},
  };
  // Built on the first call and shared afterwards, so the tests get a constant reference.
  return cases;
}

// Runs the programs in a temporary folder, on exports from the source tree or on small files a
// test writes itself. The helpers add the arguments common to their kind of run.
class InputLayout : public ::testing::Test {
 protected:
  ProcessResult run(const std::string& program, const Args& args) const {
    return run_program(program, args, {.working_dir = folder_.path().string()});
  }

  ProcessResult ziptally(const std::string& clients, const std::string& transactions,
                         const std::string& output, Args more = {}) const {
    // --diagnostics is on for each report, which brings the "Match Diagnostics" sheet with its row
    // numbers into the comparison.
    Args args = {
        "--clients", export_path(clients), "--transactions", export_path(transactions), "--output",
        output,      "--diagnostics"};
    args.insert(args.end(), more.begin(), more.end());
    return run(ZIPTALLY_PATH, args);
  }

  Json inspect(const std::string& clients, const std::string& transactions, Args more = {}) const {
    Args args = {"--clients", export_path(clients), "--transactions", export_path(transactions),
                 "--inspect-columns"};
    args.insert(args.end(), more.begin(), more.end());
    const ProcessResult result = run(ZIPTALLY_PATH, args);
    // ASSERT macros cannot be used in a function that returns a value, so a failed run is noted
    // here and the parse below then throws on empty output.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The whole result is one line of JSON, so a caller can read it as a single line.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
    return Json::parse(result.out);
  }

  TempFolder folder_;
};

// Everything after the "Wrote" line.
std::string after_first_line(const std::string& text) { return text.substr(text.find('\n') + 1); }

TEST_F(InputLayout, ExportsReadWithTheOptionsGiveTheCleanReportWithTheirOwnRowNumbers) {
  // The clean files give the reference that each export is held against.
  const ProcessResult clean =
      ziptally("clean_clients.csv", "clean_transactions.csv", "clean/r.xlsx");
  ASSERT_EQ(clean.status, 0) << clean.err;
  const std::vector<SheetContents> expected = read_workbook(folder_.path("clean/r.xlsx"));

  for (const ExportCase& c : export_cases()) {
    SCOPED_TRACE(c.name);
    // Removes the workbook of the case before, so that it cannot be read in place of one this run
    // failed to write.
    fs::remove_all(folder_.path("export"));
    const ProcessResult result = ziptally(c.clients, c.transactions, "export/r.xlsx", c.options);
    ASSERT_EQ(result.status, 0) << result.err;
    // The first line is left out because the two runs write to different paths. In a text without
    // a newline, npos + 1 wraps to 0 and the whole text is compared.
    EXPECT_EQ(after_first_line(result.out), after_first_line(clean.out));
    const std::vector<SheetContents> sheets = read_workbook(folder_.path("export/r.xlsx"));
    // Equal names in equal order let the loop below pair the sheets by index.
    ASSERT_EQ(sheet_names(sheets), sheet_names(expected));
    for (std::size_t s = 0; s < sheets.size(); ++s) {
      SCOPED_TRACE(sheets[s].name);
      // A copy, because the shift below differs from case to case and the reference has to stay as
      // read.
      std::vector<std::vector<std::string>> rows = expected[s].rows;
      // The rows that name their source row count it as the exported file does.
      if (sheets[s].name == "Unmatched" || sheets[s].name == "Match Diagnostics") {
        // Without a data row the shift would test nothing, so at least one is required.
        ASSERT_GT(rows.size(), 1u);
        for (std::size_t r = 1; r < rows.size(); ++r) {
          // The first column holds the source row. With 4 title rows, row 2 of the clean file is
          // row 6 of the export; row 0 of the sheet is its header and is skipped.
          rows[r][0] = std::to_string(std::stoul(rows[r][0]) + c.rows_above);
        }
      }
      EXPECT_EQ(sheets[s].rows, rows);
    }
  }
}

TEST_F(InputLayout, TheDeIdentificationToolTakesTheSameOptions) {
  // The values at positions 1, 3 and 5 (both inputs and the output folder) are replaced for each
  // export below, so these pairs have to stay first and in this order.
  const Args clean_args = {"--clients",
                           export_path("clean_clients.csv"),
                           "--transactions",
                           export_path("clean_transactions.csv"),
                           "--output-dir",
                           "clean",
                           "--client-name-column",
                           "Client Name",
                           "--transaction-name-column",
                           "Customer",
                           "--gross-column",
                           "Gross",
                           "--transaction-type-column",
                           "Type"};
  const ProcessResult clean = run(ROWMASK_PATH, clean_args);
  // Shows standard output on failure, since this tool prints its run errors there.
  ASSERT_EQ(clean.status, 0) << clean.out;
  const std::vector<SheetContents> clients =
      read_workbook(folder_.path("clean/anonymized_client_details.xlsx"));
  for (const ExportCase& c : export_cases()) {
    SCOPED_TRACE(c.name);
    Args args = clean_args;
    args[1] = export_path(c.clients);
    args[3] = export_path(c.transactions);
    args[5] = "export";
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult result = run(ROWMASK_PATH, args);
    // The summary is compared from "Matched" on. If that word were absent, find would give npos
    // and substr would throw, which also fails the test.
    ASSERT_EQ(result.status, 0) << result.out;
    // The same clients, transactions matched and payouts removed.
    EXPECT_EQ(result.out.substr(result.out.find("Matched")),
              clean.out.substr(clean.out.find("Matched")));
    // Compares the number of rows in the first sheet and not their text: no client may be lost or
    // added by the layout.
    EXPECT_EQ(read_workbook(folder_.path("export/anonymized_client_details.xlsx"))[0].rows.size(),
              clients[0].rows.size());
  }
}

TEST_F(InputLayout, TheInspectionProposesTheOptionsAndNothingOnceTheyAreGiven) {
  for (const ExportCase& c : export_cases()) {
    SCOPED_TRACE(c.name);
    // Inspected first without the options, as a user would who does not yet know the layout.
    const Json proposed = inspect(c.clients, c.transactions);
    EXPECT_EQ(proposed["clients"]["proposals"], c.client_proposals);
    EXPECT_EQ(proposed["transactions"]["proposals"], c.transaction_proposals);
    // What it shows is read with the proposals: the clean files' headers, every role found.
    EXPECT_EQ(proposed["clients"]["headers"], Json({"Client Name", "Zip", "City"}));
    EXPECT_EQ(proposed["transactions"]["headers"],
              Json({"Customer", "Description", "Type", "Gross", "Net"}));
    EXPECT_EQ(proposed["clients"]["missing"], Json::array());
    EXPECT_EQ(proposed["transactions"]["missing"], Json::array());

    // With the options given there is nothing left to propose, while the header row and sample
    // rows stay the same. Reading with the proposals and reading with the options therefore agree.
    const Json given = inspect(c.clients, c.transactions, c.options);
    EXPECT_EQ(given["clients"]["proposals"], Json::object());
    EXPECT_EQ(given["transactions"]["proposals"], Json::object());
    EXPECT_EQ(given["transactions"]["header_row"], proposed["transactions"]["header_row"]);
    EXPECT_EQ(given["transactions"]["sample_rows"], proposed["transactions"]["sample_rows"]);
  }
  // No inspection, with or without options, leaves a file behind.
  EXPECT_TRUE(folder_.listing().empty());
}

// Each role as the tools would find it: named by an option, by an alias, by its place between
// state and phone; a required role that is missing is listed with the tool's own message.
TEST_F(InputLayout, TheInspectionTellsHowEachRoleIsFoundAndWhichAreMissing) {
  // The third header is blank, but stands between State and Phone, which is how the ZIP column is
  // found. The transactions have no net column, to get a missing role.
  folder_.write("clients.csv", "Name,State,,Phone\nAnn Lee,OR,97201,555\n");
  folder_.write("transactions.csv", "Customer,Charge Amount,Memo\nAnn Lee,10,x\n");
  // "memo" is given in lower case and still finds the header "Memo".
  const ProcessResult result =
      run(ZIPTALLY_PATH, {"--clients", "clients.csv", "--transactions", "transactions.csv",
                          "--inspect-columns", "--description-column", "memo"});
  // A missing role does not fail the inspection; it is reported in the result.
  ASSERT_EQ(result.status, 0) << result.err;
  const Json json = Json::parse(result.out);
  EXPECT_EQ(json["inspect_version"], 1);
  EXPECT_EQ(json["same_file"], false);
  const auto role = [&](const char* file, const char* key) {
    for (const Json& r : json[file]["roles"]) {
      if (r["role"] == key) return r;
    }
    // A role that is not listed gives null, and indexing that gives null again, so an expectation
    // of text fails instead of crashing.
    return Json();
  };
  EXPECT_EQ(role("clients", "client_name"), Json({{"role", "client_name"},
                                                  {"label", "Client name column"},
                                                  {"option", "client-name-column"},
                                                  {"required", true},
                                                  {"header", "Name"},
                                                  {"found", "alias"},
                                                  {"alias", "name"},
                                                  {"problem", nullptr}}));
  // An empty string is a column that was found with a blank header; a role without a column has
  // null, as net does below.
  EXPECT_EQ(role("clients", "zip")["header"], "");
  EXPECT_EQ(role("clients", "zip")["found"], "position");
  EXPECT_EQ(role("transactions", "description")["found"], "option");
  EXPECT_EQ(role("transactions", "description")["header"], "Memo");
  EXPECT_EQ(role("transactions", "gross")["alias"], "charge amount");
  EXPECT_EQ(role("transactions", "net")["header"], nullptr);
  EXPECT_THAT(role("transactions", "net")["problem"].get<std::string>(),
              StartsWith("Could not find required column. Tried: net, net amount"));
  EXPECT_EQ(json["transactions"]["missing"], Json({"net"}));
  EXPECT_EQ(json["clients"]["missing"], Json::array());
  EXPECT_EQ(folder_.listing(), (std::vector<std::string>{"clients.csv", "transactions.csv"}));
}

TEST_F(InputLayout, TheInspectionSaysWhenBothInputsAreOneFile) {
  // Holds the columns of both kinds of file, so it can be read in either place.
  folder_.write("both.csv", "Client Name,Zip,Amount,Net\nAnn Lee,97201,1,1\n");
  // The link's target is relative and is looked up from the link's own folder, so it works
  // wherever the temporary folder lies.
  fs::create_symlink("both.csv", folder_.path("link.csv"));
  for (const Args& inputs : {Args{"both.csv", "both.csv"}, Args{"both.csv", "./link.csv"}}) {
    const ProcessResult result = run(
        ZIPTALLY_PATH, {"--clients", inputs[0], "--transactions", inputs[1], "--inspect-columns"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Json::parse(result.out)["same_file"], true);
  }
  // Two files with client columns are still two files: what counts is the file itself, not its
  // content.
  const ProcessResult apart =
      run(ZIPTALLY_PATH, {"--clients", "both.csv", "--transactions",
                          export_path("clean_clients.csv"), "--inspect-columns"});
  EXPECT_EQ(Json::parse(apart.out)["same_file"], false);
  // A file that cannot be read ends the inspection as it would end the run.
  const ProcessResult missing = run(
      ZIPTALLY_PATH, {"--clients", "both.csv", "--transactions", "none.csv", "--inspect-columns"});
  EXPECT_EQ(missing.status, 1);
  // The error comes before any output, so no partial JSON is printed.
  EXPECT_EQ(missing.out, "");
  EXPECT_THAT(missing.err, StartsWith("Error: File not found: none.csv"));
}

// Files given in each other's place are told as the run's reversed-files check sees them.
TEST_F(InputLayout, TheInspectionSaysWhenTheInputsLookReversed) {
  const auto reversed = [&](const std::string& clients, const std::string& transactions) {
    const ProcessResult result =
        run(ZIPTALLY_PATH, {"--clients", export_path(clients), "--transactions",
                            export_path(transactions), "--inspect-columns"});
    // Reversed inputs do not fail the inspection; they are told by the flag alone.
    EXPECT_EQ(result.status, 0) << result.err;
    return Json::parse(result.out)["inputs_reversed"];
  };
  EXPECT_EQ(reversed("clean_transactions.csv", "clean_clients.csv"), true);
  EXPECT_EQ(reversed("clean_clients.csv", "clean_transactions.csv"), false);
}

// The options at their defaults change no byte of any part of the workbook, nor any line.
TEST_F(InputLayout, TheDefaultsChangeNothing) {
  const ProcessResult plain = ziptally("clean_clients.csv", "clean_transactions.csv", "a/r.xlsx");
  // Mixes the shared options with those for one file: the transactions get row 1 and the clients
  // their comma from the shared ones, the rest is named for the file itself.
  const ProcessResult defaults =
      ziptally("clean_clients.csv", "clean_transactions.csv", "b/r.xlsx",
               {"--header-row", "1", "--delimiter", ",", "--client-header-row", "1",
                "--transaction-delimiter", ","});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(defaults.status, 0) << defaults.err;
  EXPECT_EQ(after_first_line(defaults.out), after_first_line(plain.out));
  // A workbook is a ZIP archive, so it is compared part by part, and a failure names the part that
  // differs.
  const auto plain_parts = test_support::archive_parts(folder_.path("a/r.xlsx"));
  const auto default_parts = test_support::archive_parts(folder_.path("b/r.xlsx"));
  // The loop indexes both lists by the size of one, so their sizes must agree first.
  ASSERT_EQ(default_parts.size(), plain_parts.size());
  for (std::size_t i = 0; i < plain_parts.size(); ++i) {
    EXPECT_EQ(default_parts[i].name, plain_parts[i].name);
    EXPECT_EQ(default_parts[i].bytes, plain_parts[i].bytes) << plain_parts[i].name;
  }
}

// Row numbers in messages count as the file does.
TEST_F(InputLayout, MessagesNameTheRowAsTheFileCountsIt) {
  // The title is row 1, the blank line row 2, the headers row 3 and Ann Lee row 4, so the row
  // without a name is row 5. Counted from the headers it would be row 3.
  folder_.write("clients.csv", "Client list\n\nClient Name,Zip\nAnn Lee,97201\n,97202\n");
  folder_.write("transactions.csv", "Client Name,Amount,Net\nAnn Lee,10,9\n");
  // The header row is set for the clients alone; the transactions keep theirs in row 1.
  const ProcessResult result =
      run(ZIPTALLY_PATH, {"--clients", "clients.csv", "--transactions", "transactions.csv",
                          "--output", "r.xlsx", "--client-header-row", "3"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: Client row 5 is missing a client name.\n");
}

}  // namespace
}  // namespace ledgerloom::test
