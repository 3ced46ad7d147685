#include "engine/tables/table_input.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/error.h"
#include "engine/base/money.h"
#include "engine/testing/test_support.h"

namespace ledgerloom {
namespace {

using test_support::describe;
using test_support::error_message;
using test_support::source_path;
using test_support::TempFolder;

std::string fixture(std::string_view name) {
  return source_path("engine/testdata/xlsx/" + std::string(name));
}

TEST(PathSuffix, TakesTheLastComponentFromItsLastDot) {
  // `..csv` has its last dot at position 1 and so a suffix, while the only dot of `.bashrc` is at
  // 0 and starts none. The trailing slash of `folder.csv/` is dropped before the search.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"clients.csv", ".csv"},
      {"/home/ann/Clients.CSV", ".CSV"},
      {"report.2024.xlsx", ".xlsx"},
      {"archive.tar.gz", ".gz"},
      {"folder.v2/clients", ""},
      {".bashrc", ""},
      {"dir/.hidden.tsv", ".tsv"},
      {"..csv", ".csv"},
      {"data.", "."},
      {"folder.csv/", ".csv"},
      {"", ""},
  };
  for (const auto& [path, suffix] : cases) EXPECT_EQ(path_suffix(path), suffix) << path;
}

TEST(LoadTable, ChoosesTheReaderBySuffixInAnyLetterCase) {
  TempFolder folder;
  const std::string csv = folder.write("data.CSV", "Name,Zip\nAnn,97201\n");
  EXPECT_EQ(describe(load_table(csv)), "Name=Ann|Zip=97201\n");
  // The comma inside the name would split the cell if the file were read as comma-delimited.
  const std::string tsv = folder.write("data.Tsv", "Name\tZip\nLee, Ann\t97201\n");
  EXPECT_EQ(describe(load_table(tsv)), "Name=Lee, Ann|Zip=97201\n");
  std::filesystem::copy_file(fixture("libreoffice_rich_text.xlsx"), folder.path("book.XLSX"));
  EXPECT_EQ(describe(load_table(folder.path("book.XLSX"))),
            "Client Name=Ann Lee-Smith|Zip Code=97201\n");
}

TEST(LoadTable, RefusesOtherSuffixesShowingThemAsWritten) {
  TempFolder folder;
  const std::pair<std::string_view, std::string> cases[] = {
      {"data.xls", "Unsupported file type '.xls'. Use .xlsx, .csv, or .tsv."},
      {"data.Numbers", "Unsupported file type '.Numbers'. Use .xlsx, .csv, or .tsv."},
      {"data", "Unsupported file type ''. Use .xlsx, .csv, or .tsv."},
  };
  for (const auto& [name, message] : cases) {
    // The file is really there, so the missing-file error cannot come first and hide the suffix
    // message.
    const std::string path = folder.write(name, "Name\nAnn\n");
    EXPECT_EQ(error_message([&] { load_table(path); }), message);
  }
}

TEST(LoadTable, ReportsAMissingFileBeforeLookingAtItsSuffix) {
  TempFolder folder;
  // `none.xls` and `none` would raise the unsupported-type error if the suffix were checked first.
  for (const std::string_view name : {"none.csv", "none.xlsx", "none.xls", "none"}) {
    const std::string path = folder.path(name);
    EXPECT_EQ(error_message([&] { load_table(path); }), "File not found: " + path);
  }
  // The system reports a path that runs through a regular file differently from a missing name,
  // yet it must count as nothing there.
  const std::string below_a_file = folder.write("plain.csv", "a\n") + "/inner.csv";
  EXPECT_EQ(error_message([&] { load_table(below_a_file); }), "File not found: " + below_a_file);
}

TEST(LoadTable, ReportsUnreadablePathsInThePlatformsWords) {
  TempFolder folder;
  // Something exists at the path and the suffix is a known one, so `load_table` passes it on and
  // the error comes from the reader.
  std::filesystem::create_directory(folder.path("folder.csv"));
  EXPECT_EQ(error_message([&] { load_table(folder.path("folder.csv")); }),
            "Could not read " + folder.path("folder.csv") + ": Is a directory.");
  std::filesystem::create_directory(folder.path("folder.xlsx"));
  EXPECT_EQ(error_message([&] { load_table(folder.path("folder.xlsx")); }),
            "Could not read " + folder.path("folder.xlsx") + ": Is a directory.");

  // A named pipe would block a reader forever; it is refused at once.
  ASSERT_EQ(mkfifo(folder.path("pipe.csv").c_str(), 0600), 0);
  EXPECT_EQ(error_message([&] { load_table(folder.path("pipe.csv")); }),
            "Could not read " + folder.path("pipe.csv") + ": it is not a regular file.");

  const std::string locked = folder.write("locked.csv", "a\n1\n");
  chmod(locked.c_str(), 0);
  if (geteuid() != 0) {  // permissions do not bind the superuser
    EXPECT_EQ(error_message([&] { load_table(locked); }),
              "Could not read " + locked + ": Permission denied.");
  }
}

TEST(LoadTable, RefusesAPasswordProtectedWorkbookAndAnOldXlsFile) {
  // Written by a spreadsheet library with a password, and by Gnumeric as .xls, then renamed.
  for (const std::string_view name :
       {"xlsx_populate_password.xlsx", "gnumeric_legacy_xls_renamed.xlsx"}) {
    const std::string path = fixture(name);
    EXPECT_EQ(error_message([&] { load_table(path); }),
              "Could not read " + path +
                  ": it is not an .xlsx workbook but a password-protected workbook or an older "
                  ".xls file; save it as an .xlsx workbook without a password and try again.");
  }
}

TEST(LoadTable, RefusesACsvFileInASingleByteCodePage) {
  TempFolder folder;
  // The header line takes bytes 0 to 11 and `Jos` 12 to 14, which puts 0xE9 at offset 15. The
  // literal is split before `ez` because the `e` would otherwise be read as another digit of the
  // hex escape.
  const std::string path = folder.write("clients.csv",
                                        "Client Name\nJos\xE9 N\xFA\xF1"
                                        "ez\n");
  EXPECT_EQ(error_message([&] { load_table(path); }),
            "Could not read " + path +
                ": it is not UTF-8 text (byte 0xE9 on line 2, byte offset 15); save it as UTF-8 "
                "and try again.");
}

TEST(LoadTable, ReadsTheSameClientListFromEverySpreadsheetProgram) {
  // Shared strings (LibreOffice, SheetJS), inline strings (Gnumeric, openpyxl) and formula-style
  // strings (SheetJS); numbers as the digits each program wrote.
  const std::string expected =
      "Client Name=Jos\xC3\xA9 N\xC3\xBA\xC3\xB1"
      "ez|Zip Code=97201|Client ID=C-001|"
      "City=Portland|Amount=1234.5\n"
      "Client Name=Smith, Anne|Zip Code=97035-1234|Client ID=C-002|City=Lake Oswego|"
      "Amount=-20\n"
      "Client Name=\xC5\x81ukasz Wi\xC5\x9Bniewski|Zip Code=|Client ID=C-003|City=|Amount=7\n";
  // One expected text serves all five files. The third client's empty zip code and city still show
  // up, since a row holds every column's key.
  for (const std::string_view name :
       {"libreoffice_clients.xlsx", "gnumeric_clients.xlsx", "openpyxl_clients.xlsx",
        "sheetjs_inline_clients.xlsx", "sheetjs_shared_clients.xlsx"}) {
    const Table table = load_table(fixture(name));
    EXPECT_EQ(describe(table), expected) << name;
    EXPECT_EQ(table.header_list(),
              (std::vector<std::string>{"Client Name", "Zip Code", "Client ID", "City", "Amount"}))
        << name;
  }
}

TEST(LoadTable, FindsTheWorkbookThroughThePackageRelationships) {
  // The same client list with the workbook at another path, with every part at the package's
  // root, and with targets of "." and ".." segments.
  const std::string expected = describe(load_table(fixture("libreoffice_clients.xlsx")));
  for (const std::string_view name :
       {"relocated_workbook.xlsx", "root_parts.xlsx", "dotted_targets.xlsx"}) {
    EXPECT_EQ(describe(load_table(fixture(name))), expected) << name;
  }
}

TEST(LoadTable, ReadsPartsDeclaredInSingleByteEncodings) {
  // The client list with its workbook, shared strings and worksheet in windows-1252 and in
  // ISO-8859-2, the letters outside each as character references.
  const std::string expected = describe(load_table(fixture("libreoffice_clients.xlsx")));
  for (const std::string_view name : {"windows_1252_clients.xlsx", "iso_8859_2_clients.xlsx"}) {
    EXPECT_EQ(describe(load_table(fixture(name))), expected) << name;
  }
}

TEST(LoadTable, LaysOutAnXlsxSheetByItsCellReferences) {
  // Header " Client Name " in A1 and "Zip<NBSP>Code" in C1; Ann Lee in row 2; only D3 (right of
  // the last header) in row 3; blanks in row 4; no row 5; a date, a formula without cached value
  // and a boolean in rows 6 and 7.
  const Table table = load_table(fixture("openpyxl_layout.xlsx"));
  EXPECT_EQ(table.header_list(), (std::vector<std::string>{"Client Name", "Column 2", "Zip Code"}));
  // Row 3 survives as all-empty because D3 has text, though no header covers it; row 4 has none
  // and is dropped. The date arrives as the number 45292 and the boolean as 1.
  EXPECT_EQ(describe(table),
            "Client Name=Ann Lee|Column 2=|Zip Code=97201\n"
            "Client Name=|Column 2=|Zip Code=\n"
            "Client Name=Bo Chen|Column 2=45292|Zip Code=\n"
            "Client Name=1|Column 2=|Zip Code=\n");
  // Index 2 is the record from sheet row 6; the number is the index plus 2, so it reads 4.
  EXPECT_EQ(table.row(2).source_row_number(), 4u);  // dropped and missing rows are not counted
}

TEST(LoadTable, KeepsCsvHeaderSpacesThatXlsxHeadersLose) {
  TempFolder folder;
  // Lookups compare header text exactly, so in this table a search for `Client Name` without the
  // spaces would find nothing.
  const std::string csv = folder.write("c.csv", " Client Name ,Zip\nAnn,1\n");
  EXPECT_EQ(load_table(csv).header_list()[0], " Client Name ");
  EXPECT_EQ(load_table(fixture("openpyxl_layout.xlsx")).header_list()[0], "Client Name");
}

TEST(LoadTable, TakesATitleLineAsTheOnlyHeader) {
  // With the title taken as the header, the sheet's real header line becomes the first data row
  // under it.
  const Table table = load_table(fixture("openpyxl_title_line.xlsx"));
  EXPECT_EQ(table.header_list(), std::vector<std::string>{"Client list 2024"});
  EXPECT_EQ(describe(table),
            "Client list 2024=Client Name\n"
            "Client list 2024=Ann Lee\n");
}

TEST(LoadTable, JoinsTheRunsOfRichTextAndReadsOnlyTheFirstSheet) {
  const Table table = load_table(fixture("libreoffice_rich_text.xlsx"));
  // Rows of a second sheet would show up as further lines, and a lost run as a cut name, so this
  // one comparison covers both.
  EXPECT_EQ(describe(table), "Client Name=Ann Lee-Smith|Zip Code=97201\n");
}

TEST(LoadTable, ReadsNumberCellsInExponentFormAsTheDecimalsTheyDenote) {
  // Each program's own exponent form; the last row holds the same text in a text cell, which
  // stays text and is no amount.
  // Too long in plain notation to be amounts, the smallest and the largest double stay as stored.
  const std::string smallest = "4.940656458412465e-324";
  const std::string largest = "1.797693134862316e+308";
  const struct {
    const char* file;
    std::vector<std::string> nets;
  } cases[] = {
      {"libreoffice_amounts.xlsx",
       {"150", "1000000000000000000000", "0.000000000000028421709430404", "-0.00000015", "1234.5",
        "1.5E+2"}},
      {"openpyxl_amounts.xlsx",
       {"150", "1000000000000000000000", "0.00000000000002842170943040401", "-0.00000015", smallest,
        largest, "1.5E+2"}},
  };
  for (const auto& c : cases) {
    const Table table = load_table(fixture(c.file));
    ASSERT_EQ(table.size(), c.nets.size()) << c.file;
    for (std::size_t i = 0; i < c.nets.size(); ++i) {
      const std::string net(table.row(i).get("Net").value_or("(none)"));
      EXPECT_EQ(net, c.nets[i]) << c.file << " row " << i + 2;
      const bool amount = net.find_first_of("Ee") == std::string::npos;
      if (amount) {
        EXPECT_EQ(parse_money(net).to_plain_string(), net) << c.file << " row " << i + 2;
      } else {
        EXPECT_EQ(error_message([&] { parse_money(net); }), "Could not parse amount: '" + net + "'")
            << c.file << " row " << i + 2;
      }
    }
  }
}

// The header row: the rows above it are skipped, and the data rows are numbered on from it. In
// a .csv file a row is a record: an empty line counts, a quoted line break does not end one.
TEST(LoadTable, TakesTheHeadersFromTheRecordItIsGiven) {
  TempFolder folder;
  const std::string csv = folder.write(
      "titled.csv", "Sales by Customer\n\"Studio,\nLLC\"\n\nName;Zip\nAnn;97201\n\nBo;97202\n");
  const struct {
    std::string what;
    TableFormat format;
    std::string table;  // `describe`, then the first row's number
  } cases[] = {
      {"records counted, an empty line among them",
       {4, ';'},
       "Name=Ann|Zip=97201\nName=Bo|Zip=97202\n@5"},
      {"the first row, as without the option",
       {1, ','},
       "Sales by Customer=Studio,\nLLC\nSales by Customer=Name;Zip\n"
       "Sales by Customer=Ann;97201\nSales by Customer=Bo;97202\n@2"},
      {"an empty header row is an empty table", {3, ';'}, "@"},
      {"past the end", {40, ','}, "@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Progress unreported;
    const Table table = load_table(csv, c.format, unreported, ProgressStage::reading_clients);
    std::string shown = describe(table) + "@";
    if (!table.empty()) shown += std::to_string(table.row(0).source_row_number());
    EXPECT_EQ(shown, c.table);
    // The head of the table is its first rows, numbered alike.
    const Table head = load_table_head(csv, c.format, 1);
    EXPECT_EQ(head.size(), std::min<std::size_t>(table.size(), 1));
    if (!head.empty()) {
      EXPECT_EQ(head.row(0).source_row_number(), table.row(0).source_row_number());
    }
  }
}

}  // namespace
}  // namespace ledgerloom
