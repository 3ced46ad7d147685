// The de-identification tool run as a real program on real files: what it promises (no name,
// description or personal detail survives, everything else does, every kept transaction once)
// and how a run creates, replaces and refuses its output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/normalize.h"
#include "engine/tables/table_input.h"
#include "engine/testing/temp_folder.h"
#include "tests/process.h"

namespace ledgerloom::test {
namespace {

using test_support::TempFolder;

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Args = std::vector<std::string>;
using Cells = std::vector<std::string>;

// The names the tool gives its two workbooks inside the output folder. The tests use them both to
// open the files and to build the lines they expect on standard output, so a renamed workbook
// fails in both places.
constexpr char CLIENTS_FILE[] = "anonymized_client_details.xlsx";
constexpr char TRANSACTIONS_FILE[] = "anonymized_transaction_report.xlsx";

// --- Files in and out ---------------------------------------------------------------------

// Rows as delimited text, quoting the fields that need it.
std::string delimited(const std::vector<Cells>& rows, char delimiter) {
  // A field is written bare unless it holds a quote, a line break or the delimiter in use. The
  // same value can therefore differ between formats: `Finch, Ada` is quoted in a comma-separated
  // file and bare in a tab-separated one.
  std::string text;
  for (const Cells& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i != 0) text += delimiter;
      const std::string& field = row[i];
      if (field.find_first_of(std::string("\"\r\n") + delimiter) == std::string::npos) {
        text += field;
        continue;
      }
      text += '"';
      // A quote inside a quoted field is doubled, so `say "hi"` is written as `"say ""hi"""`. A
      // single quote mark left as it is would end the field early for the reader.
      for (char c : field) text += c == '"' ? std::string("\"\"") : std::string(1, c);
      text += '"';
    }
    text += "\r\n";
  }
  return text;
}

// A workbook read back with the project's own reader: headers, then the data rows.
std::vector<Cells> read_back(const std::string& path) {
  // The headers become element 0, so data row r of the table is element r + 1 here. Tests that
  // walk a workbook rely on this shift, and so do the checks that compare the number of elements
  // with the number of data rows plus one.
  const Table table = load_table(path);
  std::vector<Cells> rows = {Cells(table.columns().begin(), table.columns().end())};
  for (std::size_t r = 0; r < table.size(); ++r) {
    // The reference returned by emplace_back stays valid because no further row is added to `rows`
    // until this one is complete.
    Cells& cells = rows.emplace_back();
    for (std::size_t c = 0; c < table.columns().size(); ++c) cells.emplace_back(table.cell(r, c));
  }
  return rows;
}

// Every part of a workbook package, by name, as stored text.
std::map<std::string, std::string> package_parts(const std::string& path) {
  // Reads the package below the level of the table reader, so tests can look at sheet names,
  // filters and XML text that read_back does not return. An archive that cannot be opened, or an
  // entry that cannot be read in full, throws and so fails the test instead of giving an empty map
  // that a search for leaks would pass.
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) throw std::runtime_error("cannot open " + path);
  std::map<std::string, std::string> parts;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, i, 0, &stat);
    // The map entry is made first and sized to the uncompressed length, so the bytes are read
    // straight into the string that is returned.
    std::string& text = parts[stat.name];
    text.resize(stat.size);
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    // zip_fread gives the number of bytes read, or -1 on an error. Comparing it with the full size
    // therefore catches an error and a short read in one test; the null check must come first,
    // because the file handle is used by the second half.
    if (file == nullptr || zip_fread(file, text.data(), stat.size) != zip_int64_t(stat.size)) {
      throw std::runtime_error(std::string("cannot read ") + stat.name + " in " + path);
    }
    zip_fclose(file);
  }
  zip_close(archive);
  return parts;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// the bytes of letters such as "é" have where char is signed. Leak searches lower both the secret
// and the text, so the two stay comparable.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Gives the form a text takes inside the XML of a package, where "Ada & Greta Finch" is stored as
// "Ada &amp; Greta Finch". Searching for the plain form alone would miss it there. The input is
// read once, character by character, so the "&" of an entity just written is not escaped again.
std::string xml_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The number is written in upper-case hexadecimal, padded to six digits: client 1 is
// CLIENT-000001, client 10 is CLIENT-00000A and client 60 is CLIENT-00003C. A test with fewer than
// ten clients cannot tell this from decimal; the random inputs with 60 clients can.
std::string code_alias(std::size_t number) {
  char text[32];
  std::snprintf(text, sizeof text, "CLIENT-%06zX", number);
  return text;
}
// Unlike the code style, this one counts in decimal and pads to four digits: client 60 is "Client
// 0060". The width is a minimum, so client 10000 would be "Client 10000".
std::string fake_name_alias(std::size_t number) {
  char text[32];
  std::snprintf(text, sizeof text, "Client %04zu", number);
  return text;
}

// The whole standard output of a successful run, five lines, so that tests can compare it exactly
// and notice an extra line. `folder` is the folder as the tool prints it, without a final "/". It
// does not fit an output folder of ".", for which the tool prints the bare file names.
std::string summary(const std::string& folder, std::size_t matched, std::size_t unmatched,
                    std::size_t removed) {
  return "Wrote " + folder + "/" + CLIENTS_FILE + "\nWrote " + folder + "/" + TRANSACTIONS_FILE +
         "\nMatched anonymized transactions: " + std::to_string(matched) +
         "\nUnmatched anonymized transactions: " + std::to_string(unmatched) +
         "\nNegative payout rows removed: " + std::to_string(removed) + "\n";
}

// Runs the real program with the test's own temporary folder as its working folder, so the tests
// can pass short relative names and compare messages that quote them. googletest makes a new
// fixture object for each test, so files do not carry over from one test to the next.
class Rowmask : public ::testing::Test {
 protected:
  ProcessResult rowmask(const Args& args, ProcessOptions options = {}) const {
    // The options are taken by value, so a caller can set just the environment and still get the
    // test's folder as the working folder. A working folder the caller names is kept.
    if (options.working_dir.empty()) options.working_dir = folder_.path().string();
    return run_program(ROWMASK_PATH, args, options);
  }

  // A file in a folder of the test's folder.
  std::string written(const std::string& folder, const std::string& file) const {
    return folder_.path(folder + "/" + file);
  }

  TempFolder folder_;
};

// --- Runs -------------------------------------------------------------------------------

const char CLIENTS[] = "Client,Zip,Phone\nAda Finch,97201-1234,503-555-0100\nBruno Okafor,97202,\n";
// One row for each count of the summary: Ada Finch is a client, Zed Quill is not, and the nameless
// payout is negative. Together with the client list above, this gives 1 matched, 1 unmatched and 1
// removed.
const char TRANSACTIONS[] =
    "Client Name,Amount,Net,Transaction Type\n"
    "Ada Finch,10.00,9.50,Sale\n"
    "Zed Quill,5.00,4.80,Sale\n"
    ",-100.00,-100.00,Payout\n";

// The sheet names a package lists, in order.
std::vector<std::string> sheet_names(const std::string& workbook) {
  // Finds the names by searching the text, without parsing the XML. The space in "<sheet " keeps
  // the enclosing "<sheets>" element from matching. A package without this part makes `at` throw,
  // which fails the test.
  const std::string xml = package_parts(workbook).at("xl/workbook.xml");
  std::vector<std::string> names;
  for (std::size_t at = xml.find("<sheet "); at != std::string::npos;
       at = xml.find("<sheet ", at + 1)) {
    // The 6 steps over the six characters of `name="`, so `begin` is the first character of the
    // name and the next quote ends it. Entities in the name are left as they are stored.
    const std::size_t begin = xml.find("name=\"", at) + 6;
    names.push_back(xml.substr(begin, xml.find('"', begin) - begin));
  }
  return names;
}

// No column options and no output folder are given, so this pins the defaults. It also pins what
// happens to the values: 97201-1234 is cut to 97201, the Phone column is left out, the code comes
// first among the client columns but last in the transactions, and unmatched labels have a count
// of their own that starts at 1.
TEST_F(Rowmask, FindsEveryColumnByItsDefaultHeaders) {
  folder_.write("clients.csv", CLIENTS);
  folder_.write("transactions.csv", TRANSACTIONS);
  const ProcessResult run =
      rowmask({"--clients", "clients.csv", "--transactions", "transactions.csv"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, summary("anonymized_output", 1, 1, 1));
  EXPECT_EQ(run.err, "");

  const std::string clients = written("anonymized_output", CLIENTS_FILE);
  const std::string transactions = written("anonymized_output", TRANSACTIONS_FILE);
  EXPECT_THAT(sheet_names(clients), ElementsAre("Client Details"));
  EXPECT_THAT(sheet_names(transactions), ElementsAre("Transactions"));
  EXPECT_THAT(read_back(clients), ElementsAre(Cells{"Anonymous Client Code", "Client", "Zip"},
                                              Cells{"CLIENT-000001", "CLIENT-000001", "97201"},
                                              Cells{"CLIENT-000002", "CLIENT-000002", "97202"}));
  EXPECT_THAT(read_back(transactions),
              ElementsAre(Cells{"Client Name", "Amount", "Net", "Transaction Type",
                                "Anonymous Client Code"},
                          Cells{"CLIENT-000001", "10.00", "9.50", "Sale", "CLIENT-000001"},
                          Cells{"UNMATCHED-000001", "5.00", "4.80", "Sale", "UNMATCHED-000001"}));
}

TEST_F(Rowmask, ASecondRunReplacesBothWorkbooks) {
  folder_.write("clients.csv", CLIENTS);
  folder_.write("transactions.csv", TRANSACTIONS);
  const Args args = {"--clients",        "clients.csv",  "--transactions",
                     "transactions.csv", "--output-dir", "out"};
  ASSERT_EQ(rowmask(args).status, 0);

  // The second inputs have one client where the first had two, and a different set of transaction
  // columns. A row, name or column left over from the first run would therefore show up in the
  // exact comparisons below.
  folder_.write("clients.csv", "Client,Zip\nCelia Marwood,97239\n");
  folder_.write("transactions.csv", "Client Name,Amount\nCelia Marwood,1\nCelia Marwood,2\n");
  Args second = args;
  second.insert(second.end(), {"--style", "fake-name"});
  const ProcessResult run = rowmask(second);
  EXPECT_EQ(run.out, summary("out", 2, 0, 0));
  EXPECT_THAT(read_back(written("out", CLIENTS_FILE)),
              ElementsAre(Cells{"Anonymous Client Code", "Client", "Zip"},
                          Cells{"Client 0001", "Client 0001", "97239"}));
  EXPECT_THAT(read_back(written("out", TRANSACTIONS_FILE)),
              ElementsAre(Cells{"Client Name", "Amount", "Anonymous Client Code"},
                          Cells{"Client 0001", "1", "Client 0001"},
                          Cells{"Client 0001", "2", "Client 0001"}));
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder_.path("out"))) {
    files.push_back(entry.path().filename().string());
  }
  // The order in which a directory iterator returns its entries is unspecified, so the names are
  // sorted before the comparison. The exact list also shows that neither run left another file in
  // the folder.
  std::sort(files.begin(), files.end());
  EXPECT_THAT(files, ElementsAre(CLIENTS_FILE, TRANSACTIONS_FILE));
}

// The folder is created with all its parents, and printed in its plain form.
TEST_F(Rowmask, CreatesTheOutputFolderAndPrintsItsPlainForm) {
  folder_.write("clients.csv", CLIENTS);
  folder_.write("transactions.csv", TRANSACTIONS);
  const std::string home = folder_.path().string();
  // Each case pairs a folder as typed with the folder as printed: "." parts, doubled separators
  // and the last "/" go, a leading "~" becomes the home folder, and an absolute path stays
  // absolute. The "." case is treated apart below because its lines have no folder in front of the
  // file name.
  const struct {
    std::string output_dir;
    std::string printed;
  } cases[] = {
      {"./deep//er/./still/deeper/", "deep/er/still/deeper"},
      {"~/from/home", home + "/from/home"},
      {folder_.path("absolute"), home + "/absolute"},
      {".", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output_dir);
    // HOME is pointed at the test's folder, so the "~" case creates its folders there and not in
    // the home folder of whoever runs the tests.
    const ProcessResult run = rowmask({"--clients", "clients.csv", "--transactions",
                                       "transactions.csv", "--output-dir", c.output_dir},
                                      {.environment = {{"HOME", home}}});
    EXPECT_EQ(run.out, c.printed == "."
                           ? "Wrote " + std::string(CLIENTS_FILE) + "\nWrote " + TRANSACTIONS_FILE +
                                 "\nMatched anonymized transactions: 1\n"
                                 "Unmatched anonymized transactions: 1\n"
                                 "Negative payout rows removed: 1\n"
                           : summary(c.printed, 1, 1, 1));
    // The tool resolves a relative output folder against its own working folder, which is the
    // test's folder. This test process has a different working folder, so the path must be joined
    // to folder_ before it is looked up.
    const fs::path written =
        fs::path(c.printed).is_absolute() ? fs::path(c.printed) : folder_.path() / c.printed;
    EXPECT_TRUE(fs::is_regular_file(written / CLIENTS_FILE));
    EXPECT_TRUE(fs::is_regular_file(written / TRANSACTIONS_FILE));
  }
}

// Its transcript quotes the folder typed and the files' headers with their control characters
// written visibly, so that neither can add a line that looks like the tool's own.
TEST_F(Rowmask, InputTextCannotForgeALineOfItsTranscript) {
  folder_.write("clients.csv", CLIENTS);
  folder_.write("transactions.csv", TRANSACTIONS);
  const ProcessResult wrote =
      rowmask({"--clients", "clients.csv", "--transactions", "transactions.csv", "--output-dir",
               "out\nWrote forged.xlsx\x1b[2K"});
  ASSERT_EQ(wrote.status, 0) << wrote.out;
  EXPECT_THAT(wrote.out,
              StartsWith("Wrote out\\nWrote forged.xlsx\\x1b[2K/" + std::string(CLIENTS_FILE) +
                         "\nWrote out\\nWrote forged.xlsx\\x1b[2K/" + TRANSACTIONS_FILE + "\n"));
  // The escaping concerns the transcript alone: on disk, the folder keeps the raw line break and
  // escape character. The hexadecimal escape in the literal ends at "[", which is not a
  // hexadecimal digit.
  EXPECT_TRUE(fs::is_regular_file(folder_.path() / "out\nWrote forged.xlsx\x1b[2K" / CLIENTS_FILE));

  const ProcessResult failed = rowmask({"--clients", "clients.csv", "--transactions",
                                        "transactions.csv", "--zip-column", "Zip\nError: no"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.out, StartsWith("Error: Column override 'Zip\\nError: no' was not found."));
  // The count of line breaks is what shows that the typed header did not start a second line. The
  // check above would still pass if more lines followed.
  EXPECT_EQ(std::count(failed.out.begin(), failed.out.end(), '\n'), 1);
}

// The copies keep the columns they do not empty, so no input text may be longer than a cell.
TEST_F(Rowmask, RefusesATextLongerThanACellHolds) {
  // The long text has 33000 characters against the limit of 32,767 and sits in the second data
  // row. The message calls it row 3 because it counts the header as row 1, as a spreadsheet does.
  folder_.write("clients.csv", CLIENTS);
  folder_.write("transactions.csv",
                "Client Name,Amount,Net,Reference\nAnn Lee,10,9,r1\nAnn Lee,5,4," +
                    std::string(33000, 'r') + "\n");
  const ProcessResult run =
      rowmask({"--clients", "clients.csv", "--transactions", "transactions.csv"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "Error: Row 3 of transactions.csv holds 33000 characters in column 'Reference', more "
            "than the 32,767 a worksheet cell can hold. Shorten that cell and run again.\n");
  EXPECT_FALSE(fs::exists(folder_.path("anonymized_output")));
}

// A worksheet holds 1,048,576 rows, its header included: a longer "Transactions" sheet is refused
// before the output folder is made.
TEST_F(Rowmask, RefusesASheetLongerThanAWorksheetHolds) {
  folder_.write("clients.csv", CLIENTS);
  // The two sizes lie on either side of the limit. 1,048,575 data rows and the header fill a
  // worksheet exactly and must succeed; one row more makes 1,048,577 and must be refused.
  for (const std::size_t rows : {std::size_t{1048575}, std::size_t{1048576}}) {
    SCOPED_TRACE(rows);
    std::string transactions = "Client Name,Amount\n";
    for (std::size_t i = 0; i < rows; ++i) transactions += "Zed Quill,5.00\n";
    folder_.write("transactions.csv", transactions);
    // The first size leaves an output folder behind. It has to go before the next run, or the
    // check that the refused run made no folder would find the old one.
    fs::remove_all(folder_.path("anonymized_output"));
    const ProcessResult run =
        rowmask({"--clients", "clients.csv", "--transactions", "transactions.csv"});
    if (rows + 1 <= 1048576) {
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_TRUE(fs::exists(written("anonymized_output", TRANSACTIONS_FILE)));
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out,
                "Error: The \"Transactions\" sheet would hold 1,048,577 rows, more than a "
                "worksheet holds (1,048,576, header row included), so nothing was written. Split "
                "transactions.csv into smaller files and de-identify each.\n");
      EXPECT_FALSE(fs::exists(folder_.path("anonymized_output")));
    }
  }
}

// Failures of the run: one line on standard output, status 1, and no workbook.
TEST_F(Rowmask, ReportsRunFailuresOnStandardOutputAndWritesNothing) {
  folder_.write("clients.csv", CLIENTS);
  folder_.write("transactions.csv", TRANSACTIONS);
  folder_.write("no_clients.csv", "Client,Zip\n");
  folder_.write("no_transactions.csv", "Client Name,Amount\n");
  folder_.write("nameless.csv", "Client,Zip\nAda Finch,97201\n,97202\n");
  folder_.write(
      "bad_payout.csv",
      "Client Name,Amount,Transaction Type\nAda Finch,1.2.3,Sale\nAda Finch,1.2.3,Payout\n");
  folder_.write("by_id.csv", "Client,Zip,Client ID\nAda Finch,97201,C-1\n");
  folder_.write("a_file", "not a folder");
  const struct {
    Args args;
    std::string message;
  } cases[] = {
      // Both files are read before either is checked.
      {{"--clients", "no_clients.csv", "--transactions", "missing.csv"},
       "File not found: missing.csv"},
      {{"--clients", "no_clients.csv", "--transactions", "no_transactions.csv"},
       "Client file has no data rows."},
      {{"--clients", "clients.csv", "--transactions", "no_transactions.csv"},
       "Transaction file has no data rows."},
      {{"--clients", "clients.xls", "--transactions", "transactions.csv"},
       "File not found: clients.xls"},
      {{"--clients", "nameless.csv", "--transactions", "transactions.csv"},
       "Client row 3 is missing a client name."},
      // Amounts are read only in payout rows.
      {{"--clients", "clients.csv", "--transactions", "bad_payout.csv"},
       "Could not parse amount: '1.2.3'"},
      // The client ID option stands for the transaction file's too.
      {{"--clients", "by_id.csv", "--transactions", "transactions.csv", "--client-id-column",
        "client_id"},
       "Column override 'client_id' was not found. Available: Client Name, Amount, Net, "
       "Transaction Type"},
      {{"--clients", "clients.csv", "--transactions", "transactions.csv", "--client-name-column",
        "Name"},
       "Column override 'Name' was not found. Available: Client, Zip, Phone"},
      {{"--clients", "clients.csv", "--transactions", "transactions.csv", "--output-dir",
        "a_file/out"},
       "Could not create folder a_file/out: Not a directory."},
      {{"--clients", "clients.csv", "--transactions", "transactions.csv", "--output-dir", "a_file"},
       "Could not create folder a_file: Not a directory."},
      // A trailing "/" means a folder: no file of that name is written instead.
      {{"--clients", "clients.csv", "--transactions", "transactions.csv", "--summary-json",
        "record/"},
       "Could not write record/: a path that ends in \"/\" names a folder, not a file; leave out "
       "the last \"/\"."},
  };
  // The cases share one folder, and none of them may create the default output folder, so its
  // absence is checked after each. This matters most for the "record/" case: its inputs are good,
  // and its refusal must come before the workbooks are written.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ProcessResult run = rowmask(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Error: " + c.message + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(folder_.path("anonymized_output")));
  }
}

// A named amount or type column that the file lacks only means that the column is absent:
// without a type column no row is a payout.
TEST_F(Rowmask, MissingAmountAndTypeColumnsAreAbsentNotWrong) {
  folder_.write("clients.csv", CLIENTS);
  folder_.write("transactions.csv", TRANSACTIONS);
  // The payout row of TRANSACTIONS is what makes this visible. With the type column looked for
  // under "Kind", that row is an ordinary one without a name, so it joins Zed Quill as the second
  // unmatched row and nothing is removed. Contrast this with the name, ID and ZIP columns, where a
  // header that is not found ends the run.
  const ProcessResult run =
      rowmask({"--clients", "clients.csv", "--transactions", "transactions.csv", "--gross-column",
               "Gross", "--net-column", "Settled", "--transaction-type-column", "Kind"});
  EXPECT_EQ(run.out, summary("anonymized_output", 1, 2, 0));
}

TEST_F(Rowmask, AllNegativePayoutsLeaveASheetSayingNoRows) {
  // Each row is negative in its own way: both amounts, the net alone as "(2.00)" beside a gross of
  // 100.00, or the gross alone beside a net of 0. One negative amount is therefore enough. The
  // three spellings of the type show that letter case and a final full stop do not matter, and the
  // client name in a payout row does not save it.
  folder_.write("clients.csv", CLIENTS);
  folder_.write("transactions.csv",
                "Client Name,Amount,Net,Transaction Type\n"
                "Ada Finch,-1.00,-1.00,Payout\n"
                ",100.00,(2.00),PAYOUT.\n"
                "Bruno Okafor,-3,0,payout\n");
  const ProcessResult run =
      rowmask({"--clients", "clients.csv", "--transactions", "transactions.csv"});
  EXPECT_EQ(run.out, summary("anonymized_output", 0, 0, 3));
  const std::string workbook = written("anonymized_output", TRANSACTIONS_FILE);
  EXPECT_THAT(sheet_names(workbook), ElementsAre("Transactions"));
  // The reader takes the first row as headers, so a sheet whose single cell says "No rows" comes
  // back as one header and no data. The filter checked below must cover just that cell.
  EXPECT_THAT(read_back(workbook), ElementsAre(Cells{"No rows"}));
  EXPECT_THAT(package_parts(workbook).at("xl/worksheets/sheet1.xml"),
              HasSubstr("<autoFilter ref=\"A1:A1\"/>"));
}

// --- The leak check ----------------------------------------------------------------------------

const char LEAK_ERROR[] =
    "Error: The de-identified files may still contain personal data; they were removed.\n";

// Builds one finding line as the tool prints it. `workbook` is the path with its output folder,
// and `cell` is a spreadsheet reference in the written workbook, where row 1 is the header: C3 is
// the third column of the second data row.
std::string leak_line(const std::string& workbook, const std::string& sheet,
                      const std::string& cell, const std::string& kind) {
  return "Personal data in " + workbook + ", sheet \"" + sheet + "\", cell " + cell + ": " + kind +
         "\n";
}

// Clean inputs: the same lines and the same workbooks as a run without the check.
TEST_F(Rowmask, TheLeakCheckChangesNothingWhenItFindsNothing) {
  for (const char* name : {"clients.csv", "transactions.csv"}) {
    fs::copy_file(fs::path(LEDGERLOOM_SOURCE_DIR) / "examples" / name, folder_.path() / name);
  }
  folder_.write("small_clients.csv", CLIENTS);
  // Numbers that only look personal: a 16-digit number failing the Luhn check, seven-digit phone
  // numbers, ZIP+4 codes, dates with times.
  folder_.write("small_transactions.csv",
                "Date,Client Name,Amount,Net,Transaction Type,Reference,Notes\n"
                "2025-01-03 16:25:24,Ada Finch,10.00,9.50,Sale,4111 1111 1111 1112,555-0100\n"
                "01/03/2025 16:25,Zed Quill,5.00,4.80,Sale,4111111111111112,97201-1234\n");
  // The same report as LibreOffice saves it: dates, times and amounts stored as numbers.
  const std::string saved_by_libreoffice =
      LEDGERLOOM_SOURCE_DIR "/engine/testdata/xlsx/libreoffice_example_transactions.xlsx";
  // The cases cover both alias styles, extra client columns kept or dropped, and amounts and dates
  // stored as numbers. The last one writes the option as "--keep", and since both of its runs must
  // end with status 0, the tool has to accept that form.
  const Args cases[] = {
      {"--clients", "clients.csv", "--transactions", "transactions.csv"},
      {"--clients", "clients.csv", "--transactions", "transactions.csv", "--keep-extra"},
      {"--clients", "clients.csv", "--transactions", saved_by_libreoffice},
      {"--clients", "clients.csv", "--transactions", "transactions.csv", "--style", "fake-name"},
      {"--clients", "small_clients.csv", "--transactions", "small_transactions.csv", "--keep"},
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Args plain = args;
    plain.insert(plain.end(), {"--output-dir", "plain"});
    Args checked = args;
    checked.insert(checked.end(), {"--output-dir", "checked", "--check-leaks"});
    const ProcessResult without = rowmask(plain);
    const ProcessResult with = rowmask(checked);
    ASSERT_EQ(without.status, 0) << without.out;
    EXPECT_EQ(with.status, 0) << with.out;
    std::string expected = without.out;
    // Turns the plain run's transcript into the one expected from the checked run. The 6 is the
    // length of "plain/". The loop ends because "checked/" does not contain the text being
    // searched for.
    for (std::size_t at; (at = expected.find("plain/")) != std::string::npos;) {
      expected.replace(at, 6, "checked/");
    }
    EXPECT_EQ(with.out, expected);
    EXPECT_EQ(with.err, "");
    // Part by part: the archive's entry times may differ between two runs.
    for (const char* file : {CLIENTS_FILE, TRANSACTIONS_FILE}) {
      // The comparison is made inside EXPECT_TRUE, so a difference reports the name of the
      // workbook and not the XML of two whole packages.
      EXPECT_TRUE(package_parts(written("checked", file)) == package_parts(written("plain", file)))
          << file;
    }
  }
  EXPECT_THAT(folder_.listing(),
              ::testing::IsSupersetOf({"checked/" + std::string(CLIENTS_FILE),
                                       "checked/" + std::string(TRANSACTIONS_FILE)}));
}

// Each kind of finding, in a column the tool keeps: a line naming workbook, sheet, cell and kind
// but never the value, the error, and no workbook left behind.
TEST_F(Rowmask, TheLeakCheckNamesEachFindingAndRemovesBothWorkbooks) {
  const std::string clients_book = "out/" + std::string(CLIENTS_FILE);
  const std::string transactions_book = "out/" + std::string(TRANSACTIONS_FILE);
  // The expected findings also fix their order: the client workbook comes before the transaction
  // workbook, and within one cell a name word comes before an e-mail address, and that before a
  // phone number. Columns in the client workbook need the option that keeps extra columns, as they
  // would otherwise be dropped before the check could find anything in them.
  const struct {
    std::string what;
    std::string clients;
    std::string transactions;
    Args options;
    std::string findings;
    std::vector<std::string> secrets;  // may appear in no output line
  } cases[] = {
      {"a client's name in a kept extra column",
       "Client,Zip,Referred By\nAda Finch,97201,\nBruno Okafor,97202,ada finch\n",
       "Client Name,Amount\nAda Finch,1\n",
       {"--keep-extra-client-columns"},
       leak_line(clients_book, "Client Details", "C3", "word of a client or transaction name"),
       {"Ada", "Finch"}},
      {"an unmatched payer's name in a notes column",
       "Client,Zip\nAda Finch,97201\n",
       "Client Name,Amount,Notes\nZed Quillon,1,\nAda Finch,2,on behalf of QUILLON\n",
       {},
       leak_line(transactions_book, "Transactions", "C3", "word of a client or transaction name"),
       {"Quillon", "QUILLON"}},
      {"an e-mail address in a notes column",
       "Client,Zip\nAda Finch,97201\n",
       "Client Name,Amount,Notes\nAda Finch,1,receipt to z.q+cards@example.org\n",
       {},
       leak_line(transactions_book, "Transactions", "C2", "e-mail address"),
       {"z.q+cards@example.org", "example"}},
      {"a phone number",
       "Client,Zip,Contact\nAda Finch,97201,(971) 555-0142\n",
       "Client Name,Amount\nAda Finch,1\n",
       {"--keep-extra-client-columns"},
       leak_line(clients_book, "Client Details", "C2", "phone number"),
       {"555-0142", "971"}},
      {"a card number",
       "Client,Zip\nAda Finch,97201\n",
       "Client Name,Amount,Reference\nAda Finch,1,\nAda Finch,2,5500-0055-5555-5559\n",
       {},
       leak_line(transactions_book, "Transactions", "C3", "card number"),
       {"5500", "5559"}},
      {"several in one cell and in both workbooks",
       "Client,Zip,Notes\nAda Finch,97201,Finch: 503.555.0100 / finch@example.com\n",
       "Client Name,Amount,Notes\nAda Finch,1,4111111111111111\n",
       {"--keep-extra-client-columns", "--style", "fake-name"},
       leak_line(clients_book, "Client Details", "C2", "word of a client or transaction name") +
           leak_line(clients_book, "Client Details", "C2", "e-mail address") +
           leak_line(clients_book, "Client Details", "C2", "phone number") +
           leak_line(transactions_book, "Transactions", "C2", "card number"),
       {"Finch", "503", "4111"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a folder of its own in place of the fixture's, because the last check demands
    // that exactly the two input files remain.
    TempFolder folder;
    folder.write("clients.csv", c.clients);
    folder.write("transactions.csv", c.transactions);
    Args args = {"--clients",    "clients.csv", "--transactions", "transactions.csv",
                 "--output-dir", "out",         "--check-leaks"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult run = run_program(ROWMASK_PATH, args, {.working_dir = folder.path()});
    EXPECT_EQ(run.status, 1);
    // The part before the first finding is split off and checked separately below, so the equality
    // on the next line pins the rest: the findings, then the error, and nothing after it. With no
    // finding, the search fails, `lines` becomes the whole output, and the equality fails too.
    const std::string lines = run.out.substr(0, run.out.find("Personal data"));
    EXPECT_EQ(run.out, lines + c.findings + LEAK_ERROR);
    EXPECT_THAT(lines, ::testing::StartsWith("Wrote out/" + std::string(CLIENTS_FILE) + "\n"));
    EXPECT_THAT(lines, HasSubstr("Negative payout rows removed: 0\n"));
    EXPECT_EQ(run.err, "");
    for (const std::string& secret : c.secrets) {
      // Both sides are lowered, so a value is also caught when it is printed in another letter
      // case than the one it was typed in.
      EXPECT_EQ(lower(run.out).find(lower(secret)), std::string::npos) << secret;
    }
    // Nothing is left: no workbook, no staging file, and not the output folder the run created.
    EXPECT_THAT(folder.listing(), ElementsAre("clients.csv", "transactions.csv"));
  }
}

// Workbooks that were at the paths before a run that finds something stay exactly as they were.
TEST_F(Rowmask, TheLeakCheckLeavesEarlierWorkbooksUntouched) {
  folder_.write("clients.csv", CLIENTS);
  folder_.write("transactions.csv", TRANSACTIONS);
  const Args args = {
      "--clients",    "clients.csv", "--transactions", "transactions.csv",
      "--output-dir", "out",         "--check-leaks",  "--keep-extra-client-columns"};
  // The first run must pass the check although a phone number is in the input: the column headed
  // "Phone" is emptied even when extra columns are kept. It leaves the two workbooks that the
  // second run must not touch.
  ASSERT_EQ(rowmask(args).status, 0);
  // The files are read before the inputs change. Whole files are compared, not cell contents, so
  // replacing a workbook with an equal new one could also be noticed, as the archive's entry times
  // may differ.
  const std::string clients_before = folder_.read("out/" + std::string(CLIENTS_FILE));
  const std::string transactions_before = folder_.read("out/" + std::string(TRANSACTIONS_FILE));
  const auto listing_before = folder_.listing();

  // "Phone 2" is not one of the headers whose columns are emptied, so its number reaches the
  // workbook and the check finds it in C2. Rewriting clients.csv in place adds no file, so the
  // listing taken before still applies.
  folder_.write("clients.csv", "Client,Zip,Phone 2\nCelia Marwood,97239,+1 503 555 0199\n");
  const ProcessResult run = rowmask(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, ::testing::EndsWith(leak_line("out/" + std::string(CLIENTS_FILE),
                                                     "Client Details", "C2", "phone number") +
                                           LEAK_ERROR));
  EXPECT_TRUE(folder_.read("out/" + std::string(CLIENTS_FILE)) == clients_before);
  EXPECT_TRUE(folder_.read("out/" + std::string(TRANSACTIONS_FILE)) == transactions_before);
  EXPECT_EQ(folder_.listing(), listing_before);
}

// A column full of findings lists the first hundred and counts the rest.
TEST_F(Rowmask, TheLeakCheckListsAtMostAHundredFindings) {
  // Each of the 130 transactions holds one e-mail address in a column that is kept. The first
  // hundred findings are cells C2 to C101, and 130 - 100 leaves 30 to be counted.
  std::string clients = "Client,Zip\n";
  std::string transactions = "Client Name,Amount,Email Copy\n";
  for (int i = 0; i < 130; ++i) {
    clients += "Client Number" + std::to_string(i) + ",97201\n";
    transactions += "x,1,someone" + std::to_string(i) + "@example.com\n";
  }
  folder_.write("clients.csv", clients);
  folder_.write("transactions.csv", transactions);
  const ProcessResult run =
      rowmask({"--clients", "clients.csv", "--transactions", "transactions.csv", "--check-leaks"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr(leak_line("anonymized_output/" + std::string(TRANSACTIONS_FILE),
                                           "Transactions", "C101", "e-mail address") +
                                 "...and 30 more findings.\n" + LEAK_ERROR));
  // Five lines of summary, a hundred findings, the line that counts the rest, and the error. The
  // exact total shows that no finding beyond the hundredth is listed.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 5 + 100 + 1 + 1);
}

// --- The promise, on realistic random inputs -------------------------------------------------

// Client names: every surname once, so that each way of writing a client's name below names that
// client alone. No word is a stop word or a part of another name.
const std::vector<std::string> FIRST_NAMES = {
    "Ada",      "Bruno",     "Celia",     "Dmitri",   "Esme",  "Farah",      "Gideon",
    "Hollis",   "Ines",      "Jonah",     "Kiri",     "Lorna", "Milo",       "Nadia",
    "Odile",    "Pavel",     "Quinn",     "Rosalind", "Soren", "Tamsin",     "Ulric",
    "Vera",     "Wren",      "Xavi",      "Yara",     "Zelda", "Anne-Marie", "Se\u00e1n",
    "Zo\u00eb", "Jean-Paul", "Mary Kate", "Dr. Lena"};
// A client takes one surname and none is used twice, so the 60 entries are the most clients that
// can be made. Each surname is also searched for by itself in the output: a new entry must not
// occur inside text that stays there, such as "Portland", a column header or the XML of a
// workbook.
const std::vector<std::string> SURNAMES = {"Finch",
                                           "Okafor",
                                           "Marwood",
                                           "Vale",
                                           "Brandt",
                                           "Kowalczyk",
                                           "O'Brien",
                                           "St. Clair",
                                           "MacAulay",
                                           "Nguyen",
                                           "Garc\u00eda-Lopez",
                                           "Van der Berg",
                                           "D'Souza",
                                           "Ashdown",
                                           "Blackwood",
                                           "Carrow",
                                           "Delacroix",
                                           "Ellery",
                                           "Fairweather",
                                           "Gillespie",
                                           "Halloran",
                                           "Ismay",
                                           "Jessup",
                                           "Kincaid",
                                           "Lindqvist",
                                           "Northcott",
                                           "Oyelaran",
                                           "Pennington",
                                           "Quarrie",
                                           "Rutherford",
                                           "Sandoval",
                                           "Thorne",
                                           "Underhill",
                                           "Villeneuve",
                                           "Whitlock",
                                           "Yardley",
                                           "Abernethy",
                                           "Bellweather",
                                           "Castellanos",
                                           "Dunmore",
                                           "Everleigh",
                                           "Fitzgerald",
                                           "Grimaldi",
                                           "Holloway",
                                           "Iverson",
                                           "Jablonski",
                                           "Kettering",
                                           "Lockhart",
                                           "Montague",
                                           "Nakamura",
                                           "Ostrowski",
                                           "Prendergast",
                                           "Quimby",
                                           "Ravensworth",
                                           "Szymanski",
                                           "Tremblay",
                                           "Umberfield",
                                           "Vasquez",
                                           "Wetherby",
                                           "Zamorano"};
// Partners of couples and strangers: words no client name holds.
const std::vector<std::string> OTHER_FIRST_NAMES = {"Tobias", "Greta", "Hamish", "Ingrid",
                                                    "Lucius", "Maren", "Oskar",  "Petra"};
// With eight first names these make 48 different strangers. A run of 600 transactions has about
// that many named strangers, so some names come up again and test that one name keeps one label.
const std::vector<std::string> STRANGER_SURNAMES = {"Marr",     "Quill",       "Stroud",
                                                    "Tolliver", "Brackenbury", "Ormsby"};

// Personal columns under spellings that normalise to a listed name.
const std::vector<std::vector<std::string>> CLIENT_PERSONAL_HEADERS = {
    {"Address", "Street_Address", "STREET ADDRESS", "Address 1", "street"},
    {"Email", "Email Address", "EMAIL:", "email_address"},
    {"Phone", "Phone #", "PHONE NUMBER", "Mobile-Phone", "Telephone:"},
    {"DOB", "Date of Birth", "date_of_birth"}};
// Each inner list stands for one column, and one of its spellings is drawn for a file.
// personal_value chooses the kind of value by the first letter of the normalised header, so a
// header that starts with a letter it does not list gets a date of birth.
const std::vector<std::vector<std::string>> TRANSACTION_PERSONAL_HEADERS = {
    {"Email", "Email Address"}, {"Phone", "Phone Number", "telephone"}, {"Address 2"}};

// What the test needs to know about a client after its row is written. The position in
// Inputs::clients sets the expected alias: index 0 is client 1. The ZIP is kept as written because
// the test works out the normalised form itself.
struct GeneratedClient {
  std::string id;  // may be empty
  std::string name;
  std::string zip;  // as written
};

// One transaction row and what must become of it.
struct GeneratedTransaction {
  std::map<std::string, std::string> cells;  // by header
  bool negative_payout = false;
  // A payout also has -1 here and an empty `unmatched`, so code that sorts rows into groups must
  // look at `negative_payout` first. A payout that is not negative stays in the output and counts
  // as an unmatched row without a name.
  int client = -1;        // index of the client it names; -1 when it names none
  std::string unmatched;  // normalised name of an unmatched row ("" for a nameless one)
};

// The two input files together with the facts needed to predict the output. Client rows are laid
// out in header order already, while transactions stay maps by header and are laid out when the
// file is written. `secrets` may hold repeated and empty texts; the search skips the empty ones.
struct Inputs {
  Cells client_headers;
  std::vector<Cells> client_rows;
  std::vector<GeneratedClient> clients;
  Cells transaction_headers;
  std::vector<GeneratedTransaction> transactions;
  std::set<std::string> personal_headers;  // of both files
  std::vector<std::string> secrets;        // texts that must appear nowhere in the output
};

// Makes both input files from one seeded generator and records, as it goes, what must become of
// each row. The draws depend on one another in order, so adding or moving one changes everything
// drawn after it for the same seed. The standard leaves the distributions and std::shuffle to the
// library, so a seed repeats its inputs with the same standard library but not always with
// another.
class InputMaker {
 public:
  explicit InputMaker(unsigned seed) : random_(seed) {}

  Inputs make(std::size_t client_count, std::size_t transaction_count) {
    Inputs in;
    // Clients must come first: a transaction picks one of them by index and copies its name, ID
    // and personal details.
    make_clients(in, client_count);
    make_transactions(in, transaction_count);
    return in;
  }

 private:
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    // The bounds of the distribution are inclusive, hence the - 1, and the list must not be empty.
    // The result refers to an element of the list, so callers that pass a temporary list copy the
    // text within the same statement.
    return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random_)];
  }
  int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

  std::string digits(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>('0' + number(0, 9));
    return text;
  }
  std::string amount(int cents, bool money_style) {
    const bool negative = cents < 0;
    // The sign is taken off first, because division and remainder of a negative number would put
    // minus signs among the digits. For -12345 the pieces are 123, 4 and 5, giving "123.45"; with
    // the money style and the sign this becomes "($123.45)" or "-$123.45". Writing the last two
    // digits separately keeps the zero of 5 cents: "0.05".
    cents = std::abs(cents);
    std::string text = std::to_string(cents / 100) + "." + std::to_string(cents % 100 / 10) +
                       std::to_string(cents % 10);
    if (money_style) text = "$" + text;
    if (!negative) return text;
    return chance(0.5) ? "(" + text + ")" : "-" + text;
  }
  std::string date() {
    const int month = number(1, 12);
    // Days stop at 28, so the date exists in whichever month is drawn. The day is used again as
    // the seconds of the form with a time, where it is in range too.
    const int day = number(1, 28);
    char text[64];
    switch (number(0, 3)) {
      case 0:
        std::snprintf(text, sizeof text, "2025-%02d-%02d", month, day);
        break;
      case 1:
        std::snprintf(text, sizeof text, "%02d/%02d/25", month, day);
        break;
      case 2:
        std::snprintf(text, sizeof text, "2025-%02d-%02d 16:25:%02d", month, day, day);
        break;
      default: {
        static const char* months[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
        std::snprintf(text, sizeof text, "%s %d, 2025", months[month - 1], day);
      }
    }
    return text;
  }
  std::string personal_value(const std::string& header, const std::string& first,
                             const std::string& last) {
    const std::string word = lower(normalize_name(last));
    // The first letter of the normalised header stands for the kind of column: "Street_Address"
    // gives an address, "EMAIL:" an e-mail address, and "Mobile-Phone" or "Telephone:" a phone
    // number. The rest are the birth dates.
    switch (normalize_name(header)[0]) {
      case 'a':
      case 's':
        return std::to_string(number(10, 9999)) + " SE " + last + " St";
      case 'e':
        return lower(normalize_name(first)) + "." + word + "@example.com";
      case 'p':
      case 'm':
      case 't':
        return "(503) 555-" + digits(4);
      default:
        // The month is 01 to 09 and the day 10 to 19, so the fixed digits around the drawn ones
        // always make a real date, such as 1975-04-17.
        return std::to_string(number(1940, 2001)) + "-0" + std::to_string(number(1, 9)) + "-1" +
               std::to_string(number(0, 9));
    }
  }

  // A first name of two words is given once: two clients sharing two name words would make a
  // reordered or coupled name fit both.
  std::string first_name() {
    for (;;) {
      const std::string& name = pick(FIRST_NAMES);
      if (normalize_name(name).find(' ') == std::string::npos) return name;
      // `second` is true just the first time a name is inserted, so a repeated two-word name goes
      // round the loop again. The loop ends because the list also has one-word names, which are
      // accepted however often they are drawn.
      if (two_word_first_names_.insert(name).second) return name;
    }
  }

  void make_clients(Inputs& in, std::size_t count) {
    std::vector<std::string> surnames = SURNAMES;
    std::shuffle(surnames.begin(), surnames.end(), random_);
    Cells personal;
    for (const auto& spellings : CLIENT_PERSONAL_HEADERS) personal.push_back(pick(spellings));
    in.client_headers = {"Client ID", "Client", "City", "State Name", "Zip", "Notes"};
    in.client_headers.insert(in.client_headers.end(), personal.begin(), personal.end());
    // The columns are in a new order for each seed, so the tool has to find them by header and not
    // by position. This is why the cells below are collected by header first and put into a row
    // afterwards.
    std::shuffle(in.client_headers.begin(), in.client_headers.end(), random_);
    in.personal_headers.insert(personal.begin(), personal.end());

    for (std::size_t i = 0; i < count; ++i) {
      const std::string first = first_name();
      // `at` throws when more clients are asked for than there are surnames, instead of giving two
      // clients the same one.
      const std::string last = surnames.at(i);
      GeneratedClient client;
      client.id = chance(0.8) ? "C-" + std::to_string(1001 + i) : "";
      client.name = first + " " + last;
      // One client in five gets a ZIP+4 code, one a state in front of the ZIP, one no usable ZIP,
      // and two a plain one. These are the forms that the test later passes through normalize_zip.
      switch (number(0, 4)) {
        case 0:
          client.zip = "97" + digits(3) + "-" + digits(4);
          break;
        case 1:
          client.zip = "OR 97" + digits(3);
          break;
        case 2:
          client.zip = chance(0.5) ? "" : "unknown";
          break;
        default:
          client.zip = "97" + digits(3);
      }
      std::map<std::string, std::string> cells = {
          {"Client ID", client.id}, {"Client", client.name},
          {"City", "Portland"},     {"State Name", "Oregon"},
          {"Zip", client.zip},      {"Notes", chance(0.3) ? "prefers mornings" : ""}};
      for (const std::string& header : personal) {
        cells[header] = chance(0.85) ? personal_value(header, first, last) : "";
        in.secrets.push_back(cells[header]);
      }
      Cells row;
      for (const std::string& header : in.client_headers) row.push_back(cells[header]);
      in.client_rows.push_back(row);
      in.clients.push_back(client);
      // The surname is recorded beside the full name because a search for "Ada Finch" would not
      // notice "Finch" surviving alone or in another order.
      in.secrets.push_back(client.name);
      in.secrets.push_back(last);
    }
  }

  // How a row names its client: the many ways a card report writes a name.
  void name_a_client(GeneratedTransaction& t, const GeneratedClient& client) {
    // The name is split at its first space, so "Mary Kate Finch" becomes "Mary" and "Kate Finch",
    // and the reversed form is "Kate Finch, Mary". The references to the two cells stay valid when
    // other cells are set, because a std::map does not move its elements.
    const std::size_t space = client.name.find(' ');
    const std::string first = client.name.substr(0, space);
    const std::string last = client.name.substr(space + 1);
    std::string& name = t.cells["Client Name"];
    std::string& description = t.cells["Description"];
    // A description is set for each of these rows, and it must vanish from the output as a name
    // must. A new text here must therefore not occur in anything the output keeps.
    description = pick(std::vector<std::string>{"Group class", "Follow-up session", "Assessment",
                                                "Monthly session package"});
    switch (number(0, 5)) {
      case 0:
        name = client.name;
        break;
      case 1:
        name = last + ", " + first;
        break;
      case 2:
        name = "  " + lower(client.name) + ".";
        break;
      case 3:  // a couple
        // The partner's first name stands between the client's own first name and surname, as in
        // "Ada & Greta Finch". The row must still go to Ada Finch, and no client has a name
        // containing "Greta".
        name = first + (chance(0.5) ? " & " : " and ") + pick(OTHER_FIRST_NAMES) + " " + last;
        break;
      case 4:  // only the description names the client
        name = "";
        description += " - " + client.name;
        break;
      default:  // the ID decides; the name is not enough on its own
        // A client without an ID gets the full name instead, since a surname alone would leave the
        // row without a match although the test counts it as one. With an ID, the row for Ada
        // Finch could read "c-1001", "Finch" and "Group class - Finch".
        if (client.id.empty()) {
          name = client.name;
        } else {
          t.cells["Client ID"] = chance(0.5) ? client.id : lower(client.id);
          name = last;
          description += " - " + last;
        }
    }
  }

  void make_transactions(Inputs& in, std::size_t count) {
    Cells personal;
    for (const auto& spellings : TRANSACTION_PERSONAL_HEADERS) personal.push_back(pick(spellings));
    in.transaction_headers = {
        "Date",   "Client ID", "Client Name", "Description", "Transaction Type",
        "Amount", "Fee",       "Net",         "Zip"};
    in.transaction_headers.insert(in.transaction_headers.end(), personal.begin(), personal.end());
    std::shuffle(in.transaction_headers.begin(), in.transaction_headers.end(), random_);
    in.personal_headers.insert(personal.begin(), personal.end());

    for (std::size_t i = 0; i < count; ++i) {
      GeneratedTransaction t;
      // Each column starts with an empty cell, so the lookups with `at` that write the file and
      // check the result find an entry for each header.
      for (const std::string& header : in.transaction_headers) t.cells[header] = "";
      int gross = number(2000, 90000);
      const int fee = gross * 3 / 100;
      std::string type = "Sale";
      // Out of twenty, fourteen are payments by clients, two are strangers, one is a refund and
      // three are payouts. In 600 rows that is about 450 matched, 60 strangers plus 27 payouts
      // that are not negative, and 63 removed, well above the minimums the test asks for.
      const int kind = number(0, 19);
      if (kind < 14) {  // a client's payment
        t.client = number(0, static_cast<int>(in.clients.size()) - 1);
        name_a_client(t, in.clients[t.client]);
      } else if (kind < 16) {  // a stranger's payment, names spelt alike or not at all
        if (chance(0.8)) {
          std::string name = pick(OTHER_FIRST_NAMES) + " " + pick(STRANGER_SURNAMES);
          // The normalised name is what ties two spellings together: "Greta Marr" and "  greta
          // marr," must get one label. It stays empty when the row has no name.
          t.unmatched = normalize_name(name);
          t.cells["Client Name"] = chance(0.5) ? name : "  " + lower(name) + ",";
        }
        t.cells["Description"] = chance(0.5) ? "Drop-in class" : "";
      } else if (kind < 17) {  // a refund: negative but no payout, so it stays
        t.client = number(0, static_cast<int>(in.clients.size()) - 1);
        name_a_client(t, in.clients[t.client]);
        // "Payouts" and "Payout Reversal" come close to the payout type without being it. Together
        // with a negative amount they would be removed if the type were matched by its beginning.
        type = pick(std::vector<std::string>{"Refund", "Payouts", "Payout Reversal"});
        gross = -gross;
      } else {  // a payout to the bank, left out when negative
        type = pick(std::vector<std::string>{"Payout", "PAYOUT", "payout.", "Payout!"});
        t.negative_payout = chance(0.7);
        if (t.negative_payout) gross = -gross;
        t.cells["Description"] = "Transfer to bank";
      }
      t.cells["Transaction Type"] = type;
      t.cells["Date"] = date();
      const bool money_style = chance(0.3);
      t.cells["Amount"] = amount(gross, money_style);
      t.cells["Fee"] = amount(fee, money_style);
      // A negative row has no fee taken off, so its net equals its gross. Otherwise 100.00 with a
      // fee of 3.00 gives 97.00.
      t.cells["Net"] = amount(gross < 0 ? gross : gross - fee, money_style);
      // Some negative payouts get a positive gross beside their negative net, and they must still
      // be removed. `gross` is negative here, so -gross is positive, and the net has already been
      // written from the unchanged value.
      if (t.negative_payout && chance(0.3)) t.cells["Amount"] = amount(-gross, money_style);
      t.cells["Zip"] = chance(0.7) ? "97" + digits(3) : "";
      for (const std::string& header : personal) {
        if (t.client >= 0 && chance(0.6)) {
          const std::string& name = in.clients[t.client].name;
          t.cells[header] = personal_value(header, name.substr(0, name.find(' ')),
                                           name.substr(name.find(' ') + 1));
        }
      }
      // The texts are taken from the finished row, so the odd spellings count as secrets too, and
      // so do the descriptions of payouts that are removed: "Transfer to bank" may not appear
      // either.
      for (const char* secret : {"Client Name", "Description"}) {
        in.secrets.push_back(t.cells[secret]);
      }
      for (const std::string& header : personal) in.secrets.push_back(t.cells[header]);
      in.transactions.push_back(std::move(t));
    }
  }

  std::mt19937 random_;
  // The two-word first names already given to a client. They are kept for the life of the maker,
  // so a second call of `make` would not give them out again.
  std::set<std::string> two_word_first_names_;
};

// The two flags repeat what `options` asks for and must agree with it. The tool sees just the
// options, while the test derives the expected aliases and columns from the flags.
struct PromiseCase {
  unsigned seed;
  std::string format;  // "csv" or "tsv"
  bool fake_names;
  bool keep_extra;
  Args options;
};

// googletest calls this to describe a parameter in its messages, which otherwise show the bytes of
// the struct. It is found through the type of its argument, so it has to stay in the same
// namespace as PromiseCase.
void PrintTo(const PromiseCase& c, std::ostream* os) {
  *os << "seed " << c.seed << ", " << c.format << ", " << ::testing::PrintToString(c.options);
}

class RowmaskPromise : public Rowmask, public ::testing::WithParamInterface<PromiseCase> {};

// Predicts the complete result from how the inputs were made, then checks it three ways: the
// counts that are printed, each cell of both workbooks, and a search for the secrets in the cells
// and in the raw parts of the packages. The search covers places that the cell checks do not see,
// such as document properties.
TEST_P(RowmaskPromise, NoNameOrPersonalDetailSurvivesAndEverythingElseDoes) {
  const PromiseCase& param = GetParam();
  const bool fake_names = param.fake_names;
  const bool keep_extra = param.keep_extra;
  const Inputs in = InputMaker(param.seed).make(60, 600);

  const char delimiter = param.format == "csv" ? ',' : '\t';
  std::vector<Cells> client_file = {in.client_headers};
  client_file.insert(client_file.end(), in.client_rows.begin(), in.client_rows.end());
  std::vector<Cells> transaction_file = {in.transaction_headers};
  for (const GeneratedTransaction& t : in.transactions) {
    Cells row;
    for (const std::string& header : in.transaction_headers) row.push_back(t.cells.at(header));
    transaction_file.push_back(row);
  }
  folder_.write("in/clients." + param.format, delimited(client_file, delimiter));
  folder_.write("in/transactions." + param.format, delimited(transaction_file, delimiter));

  Args args = {"--clients",      "in/clients." + param.format,
               "--transactions", "in/transactions." + param.format,
               "--output-dir",   "shared"};
  args.insert(args.end(), param.options.begin(), param.options.end());
  const ProcessResult run = rowmask(args);

  // The five lines, with counts worked out from how each row was made.
  std::size_t matched = 0, unmatched = 0, removed = 0;
  // Negative payouts are counted first because they also have no client and would otherwise be
  // taken for unmatched rows.
  for (const GeneratedTransaction& t : in.transactions) {
    if (t.negative_payout) {
      ++removed;
    } else if (t.client >= 0) {
      ++matched;
    } else {
      ++unmatched;
    }
  }
  // The inputs are random, so these make sure that each kind of row occurs often enough for the
  // checks below to mean something.
  ASSERT_GT(matched, 300u);
  ASSERT_GT(unmatched, 20u);
  ASSERT_GT(removed, 5u);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, summary("shared", matched, unmatched, removed));
  EXPECT_EQ(run.err, "");

  auto alias = [&](std::size_t client) {
    return fake_names ? fake_name_alias(client + 1) : code_alias(client + 1);
  };

  // Clients: the alias of their number, the ZIP normalised, nothing else unless asked for.
  const std::vector<Cells> clients = read_back(written("shared", CLIENTS_FILE));
  ASSERT_EQ(clients.size(), in.clients.size() + 1);
  // Keeping extra columns also changes the layout: the original headers stay in their order and
  // the code is added last. Without it there are three fixed columns with the code first.
  if (keep_extra) {
    Cells headers = in.client_headers;
    headers.push_back("Anonymous Client Code");
    EXPECT_EQ(clients[0], headers);
  } else {
    EXPECT_THAT(clients[0], ElementsAre("Anonymous Client Code", "Client", "Zip"));
  }
  for (std::size_t i = 0; i < in.clients.size(); ++i) {
    SCOPED_TRACE("client " + in.clients[i].name);
    const Cells& row = clients[i + 1];
    if (!keep_extra) {
      // The expected ZIP comes from the project's own normalize_zip, so this shows that the tool
      // applies it, not that the function itself is right.
      EXPECT_THAT(row, ElementsAre(alias(i), alias(i), normalize_zip(in.clients[i].zip)));
      continue;
    }
    for (std::size_t c = 0; c < in.client_headers.size(); ++c) {
      const std::string& header = in.client_headers[c];
      // When columns are kept, the ZIP stays as it was written, for example "OR 97" with three
      // more digits, and so do the client ID, the city and the notes. The client's name becomes
      // the alias and the personal columns stay in place but empty.
      const std::string expected = header == "Client"                  ? alias(i)
                                   : in.personal_headers.count(header) ? ""
                                                                       : in.client_rows[i][c];
      EXPECT_EQ(row[c], expected) << header;
    }
    EXPECT_EQ(row.back(), alias(i));
  }

  // Transactions: every kept row once, in order; names become aliases or labels, descriptions
  // and personal details go, everything else is as it was.
  const std::vector<Cells> transactions = read_back(written("shared", TRANSACTIONS_FILE));
  Cells headers = in.transaction_headers;
  headers.push_back("Anonymous Client Code");
  ASSERT_EQ(transactions[0], headers);
  // This must stop the test when it fails, because the loop below takes one output row for each
  // kept input row and would otherwise read past the end.
  ASSERT_EQ(transactions.size(), in.transactions.size() - removed + 1);
  std::map<std::string, std::string> label_of_name;
  std::set<std::string> labels;
  std::size_t out_row = 0;
  for (std::size_t i = 0; i < in.transactions.size(); ++i) {
    const GeneratedTransaction& t = in.transactions[i];
    if (t.negative_payout) continue;
    SCOPED_TRACE("transaction row " + std::to_string(i + 2));
    // `out_row` moves on just for kept rows, and the increment comes first because element 0 holds
    // the headers. After the first removed payout it falls behind `i`, so the two cannot stand in
    // for each other.
    const Cells& row = transactions[++out_row];
    const std::string code = row.back();
    if (t.client >= 0) {
      EXPECT_EQ(code, alias(t.client));
    } else {
      // Labels count up in order of first use; one per name, a new one for every nameless row.
      const std::string expected = code_alias(labels.size() + 1).replace(0, 6, "UNMATCHED");
      // The expected label is the client code with its first six characters exchanged:
      // CLIENT-000001 becomes UNMATCHED-000001. It has this form with the fake-name style as well.
      // `labels` holds the labels given so far, so its size plus one is the next number.
      if (t.unmatched.empty() || !label_of_name.count(t.unmatched)) {
        EXPECT_EQ(code, expected);
        labels.insert(code);
        if (!t.unmatched.empty()) label_of_name[t.unmatched] = code;
      } else {
        EXPECT_EQ(code, label_of_name[t.unmatched]);
      }
    }
    for (std::size_t c = 0; c < in.transaction_headers.size(); ++c) {
      const std::string& header = in.transaction_headers[c];
      // Amounts, dates and types must come back character for character: "($123.45)" is not
      // rewritten as a number, and a client ID typed in lower case stays that way.
      const std::string expected = header == "Client Name"             ? code
                                   : header == "Description"           ? ""
                                   : in.personal_headers.count(header) ? ""
                                                                       : t.cells.at(header);
      EXPECT_EQ(row[c], expected) << header;
    }
  }

  // No secret anywhere: not in a cell, not in any part of either package, in no letter case.
  std::string cells;  // one cell a line
  for (const auto& workbook : {clients, transactions}) {
    for (const Cells& row : workbook) {
      // The line break after each cell keeps a secret from matching across the end of one cell and
      // the start of the next.
      for (const std::string& cell : row) cells += lower(cell) + "\n";
    }
  }
  std::vector<std::string> texts = {cells};
  for (const char* file : {CLIENTS_FILE, TRANSACTIONS_FILE}) {
    for (const auto& [name, text] : package_parts(written("shared", file))) {
      texts.push_back(lower(text));
    }
  }
  std::size_t checked = 0;
  for (const std::string& secret : in.secrets) {
    // An empty secret would be found in every text, so short ones are skipped. The limit still
    // lets through the shortest surname, "Vale", with its four letters.
    if (secret.size() < 4) continue;
    ++checked;
    // The plain form matches in the cells as they are read back, the escaped form in the XML. Both
    // are looked for in each text, as a part need not escape a character in the expected way.
    for (const std::string& form : {lower(secret), lower(xml_escaped(secret))}) {
      for (const std::string& text : texts) {
        ASSERT_EQ(text.find(form), std::string::npos) << "'" << secret << "' survived";
      }
    }
  }
  // Makes sure that the skipped secrets were not most of them, so that the search cannot pass for
  // want of anything to look for.
  EXPECT_GT(checked, 1000u);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, RowmaskPromise,
    ::testing::Values(PromiseCase{1, "csv", false, false, {}},
                      PromiseCase{2, "tsv", true, false, {"--style", "fake-name"}},
                      PromiseCase{3, "csv", false, true, {"--keep-extra-client-columns"}},
                      PromiseCase{4, "csv", true, true, {"--keep-extra", "--style=fake-name"}},
                      // The leak check finds nothing in what the tool promises to write.
                      PromiseCase{5, "csv", false, true, {"--keep-extra", "--check-leaks"}},
                      PromiseCase{
                          6, "tsv", true, false, {"--check-leaks", "--style", "fake-name"}}),
    [](const ::testing::TestParamInfo<PromiseCase>& test) {
      // googletest needs a different name for each case, made of letters, digits and underscores.
      // A new case must therefore have a seed of its own, even if it tests other options.
      return "Seed" + std::to_string(test.param.seed);
    });

}  // namespace
}  // namespace ledgerloom::test
