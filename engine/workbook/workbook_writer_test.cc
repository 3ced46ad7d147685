/*
 * Checks the XML texts of a workbook first, then the files written from them. The writing tests
 * work in a temporary folder of their own, read the archive back with libzip and compare its
 * entries with the output of the text functions, so those functions serve as the reference for the
 * package. Streamed sheets are held against sheets of rows in the same way. The failure tests set
 * up an old file, make the write fail, and then check the message and that the old content is
 * still there. Where a failure needs lowered limits or rights, the write runs in a forked child.
 */
#include "engine/workbook/workbook_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>

#include "engine/base/error.h"

namespace ledgerloom {
namespace {

namespace fs = std::filesystem;

// Stands directly before the root element in every expected part, with no line break between them.
constexpr char DECLARATION[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr char MAIN_NS[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char DOC_RELS[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Gives + a std::string to start from, since two character arrays cannot be joined with it.
std::string text_of(std::string_view s) { return std::string(s); }

// --- Text pieces ------------------------------------------------------------------------------

TEST(ColumnName, IsBijectiveBase26) {
  // The pairs sit on both sides of each change of length: 26 is "Z" and 27 is "AA", 702 is "ZZ"
  // and 703 is "AAA".
  const std::pair<std::size_t, const char*> cases[] = {
      {1, "A"},   {2, "B"},   {26, "Z"},   {27, "AA"},   {28, "AB"},
      {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"},
  };
  for (const auto& [number, letters] : cases) EXPECT_EQ(column_name(number), letters) << number;
}

TEST(XmlEscape, ReplacesTheFiveSpecialsAndNothingElseThatXmlAllows) {
  // Multi-byte characters must come through byte for byte, and so must a replacement character
  // that is already in the input.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {R"(Tom & "Jerry" <b>)", "Tom &amp; &quot;Jerry&quot; &lt;b&gt;"},
      {"&amp;", "&amp;amp;"},
      {"O'Brien", "O'Brien"},
      {"a\tb\nc\r\nd", "a\tb\nc\r\nd"},
      {"Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80",
       "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xC2\x85\xC2\x9F", "\xC2\x85\xC2\x9F"},  // C1 controls are XML characters
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(xml_escape(input), expected) << input;
}

TEST(XmlEscape, ReplacesWhatXmlForbidsOneCharacterForOne) {
  // This is the UTF-8 form of U+FFFD, which stands in for whatever cannot be written. Escaping and
  // replacing work in one pass over the same text, as the last case shows.
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {std::string("a\0b", 3), "a" + fffd + "b"},
      {"\x01\x1F\x0B", fffd + fffd + fffd},
      {"\xEF\xBF\xBE|\xEF\xBF\xBF", fffd + "|" + fffd},  // U+FFFE, U+FFFF
      {"x\xFFy", "x" + fffd + "y"},                      // a byte that never occurs in UTF-8
      {"\xC3(", fffd + "("},                             // truncated sequence
      {"\xC0\x80", fffd + fffd},                         // overlong NUL
      {"\xED\xA0\x80", fffd + fffd + fffd},              // lone surrogate
      {"\xE2\x82", fffd + fffd},                         // cut off at the end
      {"<\x02>", "&lt;" + fffd + "&gt;"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(xml_escape(input), expected);
}

TEST(CellXml, WritesReferenceTypeAndStyleInThatOrder) {
  // The expected texts also fix the style numbers: the header style is written as 1, the number
  // style as 2, and the default style is left out. An empty cell keeps its style, so a header cell
  // without a value still gets s="1".
  const struct {
    CellValue value;
    int style;
    const char* expected;
  } cases[] = {
      {std::monostate{}, STYLE_DEFAULT, R"(<c r="B7"/>)"},
      {std::monostate{}, STYLE_HEADER, R"(<c r="B7" s="1"/>)"},
      {std::string(), STYLE_DEFAULT, R"(<c r="B7"/>)"},
      {std::string("A & B"), STYLE_DEFAULT,
       R"(<c r="B7" t="inlineStr"><is><t>A &amp; B</t></is></c>)"},
      {std::string("Name"), STYLE_HEADER,
       R"(<c r="B7" t="inlineStr" s="1"><is><t>Name</t></is></c>)"},
      {std::int64_t{-12}, STYLE_NUMBER, R"(<c r="B7" s="2"><v>-12</v></c>)"},
      {100.0, STYLE_NUMBER, R"(<c r="B7" s="2"><v>100.0</v></c>)"},
      {1e-05, STYLE_DEFAULT, R"(<c r="B7"><v>1e-05</v></c>)"},
      {std::numeric_limits<double>::infinity(), STYLE_DEFAULT,
       R"(<c r="B7" t="inlineStr"><is><t>inf</t></is></c>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_xml("B7", c.value, c.style), c.expected);
}

// --- Fixed parts ------------------------------------------------------------------------------

TEST(Parts, StyleSheetIsAlwaysTheSameText) {
  // Cells refer to the cellXfs entries by position: 0 is plain, 1 uses the second, bold font, and
  // 2 carries the number format. Reordering the entries would change how cells look without any
  // change in the sheets, and each count attribute must agree with the number of elements it
  // covers.
  EXPECT_EQ(
      styles_xml(),
      text_of(DECLARATION) +
          R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
          R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>)"
          R"(<font><b/><sz val="11"/><name val="Calibri"/></font></fonts>)"
          R"(<fills count="2"><fill><patternFill patternType="none"/></fill>)"
          R"(<fill><patternFill patternType="gray125"/></fill></fills>)"
          R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
          R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
          R"(<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
          R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>)"
          R"(<xf numFmtId="4" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
          R"(</cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/>)"
          R"(</cellStyles></styleSheet>)");
}

TEST(Parts, PackageRelationshipsPointAtTheWorkbook) {
  // The target has no leading slash here, whereas the content types name the same part as
  // "/xl/workbook.xml".
  EXPECT_EQ(
      root_rels_xml(),
      text_of(DECLARATION) +
          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
          R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/)"
          R"(relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)");
}

TEST(Parts, ContentTypesListEverySheetAfterAFixedHead) {
  // The head does not depend on the number of sheets; only the Override elements after it do.
  const std::string head =
      text_of(DECLARATION) +
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
      R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)";
  const auto sheet = [](int i) {
    return R"(<Override PartName="/xl/worksheets/sheet)" + std::to_string(i) +
           R"(.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)";
  };
  EXPECT_EQ(content_types_xml(1), head + sheet(1) + "</Types>");
  EXPECT_EQ(content_types_xml(3), head + sheet(1) + sheet(2) + sheet(3) + "</Types>");
}

TEST(Parts, WorkbookNamesEachSheetWithItsIdAndRelationship) {
  // The rows are left empty because only the names and the order of the sheets reach this part.
  const std::vector<Sheet> sheets = {{"ZIP Totals", {}}, {"Q&A \"x\"", {}}, {"Third", {}}};
  EXPECT_EQ(workbook_xml(sheets),
            text_of(DECLARATION) + "<workbook xmlns=\"" + MAIN_NS + "\" xmlns:r=\"" + DOC_RELS +
                "\"><sheets>"
                R"(<sheet name="ZIP Totals" sheetId="1" r:id="rId1"/>)"
                R"(<sheet name="Q&amp;A &quot;x&quot;" sheetId="2" r:id="rId2"/>)"
                R"(<sheet name="Third" sheetId="3" r:id="rId3"/>)"
                "</sheets></workbook>");
}

TEST(Parts, WorkbookRelationshipsEndWithTheStyleSheetOnePastTheLastSheet) {
  // Worksheet and style relationships share this prefix and differ only in the last word of the
  // type.
  const std::string type = std::string(DOC_RELS) + "/";
  EXPECT_EQ(
      workbook_rels_xml(3),
      text_of(DECLARATION) +
          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
          R"(<Relationship Id="rId1" Type=")" + type +
          R"(worksheet" Target="worksheets/sheet1.xml"/>)" + R"(<Relationship Id="rId2" Type=")" +
          type + R"(worksheet" Target="worksheets/sheet2.xml"/>)" +
          R"(<Relationship Id="rId3" Type=")" + type +
          R"(worksheet" Target="worksheets/sheet3.xml"/>)" + R"(<Relationship Id="rId4" Type=")" +
          type + R"(styles" Target="styles.xml"/>)" + "</Relationships>");
}

// --- Worksheets -------------------------------------------------------------------------------

std::string sheet_head() { return text_of(DECLARATION) + "<worksheet xmlns=\"" + MAIN_NS + "\">"; }

// The width is always marked as custom, also when it is just the minimum.
std::string col(int j, int width) {
  return "<col min=\"" + std::to_string(j) + "\" max=\"" + std::to_string(j) + "\" width=\"" +
         std::to_string(width) + "\" customWidth=\"1\"/>";
}

// Even without any cell the result names one column and a filter range starting at A1, so the
// streamed form of an empty sheet has to do the same.
TEST(SheetXml, SheetWithoutRowsHasOneColumnAndTheRangeA1) {
  EXPECT_EQ(sheet_xml({}),
            sheet_head() + "<cols>" + col(1, 12) +
                R"(</cols><sheetData></sheetData><autoFilter ref="A1:A1"/></worksheet>)");
  // Rows without values count as rows, but give no columns.
  EXPECT_EQ(sheet_xml({{}, {}}),
            sheet_head() + "<cols>" + col(1, 12) +
                R"(</cols><sheetData><row r="1"></row><row r="2"></row></sheetData>)"
                R"(<autoFilter ref="A1:A2"/></worksheet>)");
}

TEST(SheetXml, HeaderRowIsBoldWhateverItHoldsAndLaterNumbersGetTheNumberFormat) {
  // The number 2024 in the first row gets the header style, not the number format, so the row
  // decides before the type does. In row 4 the empty text becomes a bare cell, yet it keeps its
  // place so that -3 lands in B4.
  const std::vector<SheetRow> rows = {
      {std::string("Name"), std::int64_t{2024}, std::monostate{}},
      {std::string("O'Neil & <Co>"), 1234.5, std::monostate{}},
      {},
      {std::string(), std::int64_t{-3}},
  };
  EXPECT_EQ(sheet_xml(rows),
            sheet_head() + "<cols>" + col(1, 15) + col(2, 12) + col(3, 12) + "</cols><sheetData>" +
                R"(<row r="1"><c r="A1" t="inlineStr" s="1"><is><t>Name</t></is></c>)"
                R"(<c r="B1" s="1"><v>2024</v></c><c r="C1" s="1"/></row>)"
                R"(<row r="2"><c r="A2" t="inlineStr"><is><t>O'Neil &amp; &lt;Co&gt;</t></is></c>)"
                R"(<c r="B2" s="2"><v>1234.5</v></c><c r="C2"/></row>)"
                R"(<row r="3"></row>)"
                R"(<row r="4"><c r="A4"/><c r="B4" s="2"><v>-3</v></c></row>)"
                R"(</sheetData><autoFilter ref="A1:C4"/></worksheet>)");
}

TEST(SheetXml, FilterRangeSpansTheLongestRow) {
  // Column 27 is the first with a two-letter name, so the cell reference and the filter range are
  // both tested past "Z".
  const SheetRow wide(27, CellValue{std::int64_t{1}});
  const std::string xml = sheet_xml({{std::string("a")}, wide, {std::string("b")}});
  EXPECT_NE(xml.find(R"(<c r="AA2" s="2"><v>1</v></c></row>)"), std::string::npos);
  EXPECT_NE(xml.find(col(27, 12) + "</cols>"), std::string::npos);
  EXPECT_NE(xml.find(R"(<autoFilter ref="A1:AA3"/>)"), std::string::npos);

  // The extra cells made by resize hold no value, which shows that the length of a row counts and
  // not its content.
  std::vector<SheetRow> rows(12, SheetRow(3, CellValue{}));
  rows[5].resize(7);
  EXPECT_NE(sheet_xml(rows).find(R"(<autoFilter ref="A1:G12"/>)"), std::string::npos);
}

TEST(ColumnWidth, IsTheLongestValueOfTheFirst200RowsPlusTwoBetween12And45) {
  std::vector<SheetRow> rows(250, SheetRow{std::string("short")});
  EXPECT_EQ(column_width(rows, 0), 12);

  // This long text stays in place for the checks that follow, so each of them would also fail if
  // row 201 were counted.
  rows[200][0] = std::string(60, 'x');  // row 201 is not looked at
  EXPECT_EQ(column_width(rows, 0), 12);

  rows[199][0] = std::string(50, 'x');  // row 200 is
  EXPECT_EQ(column_width(rows, 0), 45);

  // The longest value is now 11 characters, the first length in this test whose sum with 2, 13,
  // lies between the bounds and is used as it is.
  rows[199][0] = std::string(11, 'x');
  EXPECT_EQ(column_width(rows, 0), 13);

  // Code points, not bytes: eleven two-byte characters.
  rows[199][0] =
      "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  EXPECT_EQ(column_width(rows, 0), 13);

  // Numbers count the characters written: "-1234567.25" has 11, "1.2345678901234568e+17" 22.
  EXPECT_EQ(column_width({{-1234567.25}}, 0), 13);
  // The width follows the text as written in the cell, exponent included: 22 characters plus 2.
  EXPECT_EQ(column_width({{123456789012345680.0}}, 0), 24);
  EXPECT_EQ(column_width({{std::int64_t{123456789012}}}, 0), 14);

  // A row too short to reach the column adds nothing.
  EXPECT_EQ(column_width({{std::string(30, 'x')}, {}}, 1), 12);
}

TEST(ColumnWidth, SheetXmlUsesTheSameWidths) {
  // The expected columns are numbered from 1, while column_width counts from 0; 20 characters plus
  // 2 give 22 for the first.
  const std::vector<SheetRow> rows = {{std::string(20, 'x'), std::monostate{}, 0.5}};
  const std::string xml = sheet_xml(rows);
  EXPECT_NE(xml.find("<cols>" + col(1, 22) + col(2, 12) + col(3, 12) + "</cols>"),
            std::string::npos);
}

// --- Writing the package ------------------------------------------------------------------------

class TempFolder {
 public:
  // mkdtemp fills in the six X characters in place, so it needs a writable buffer. It makes the
  // folder accessible to its owner only; the wider permissions let a child that has given up root
  // still reach the files inside.
  TempFolder() {
    std::string pattern = (fs::path(testing::TempDir()) / "workbook_writer_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  // Tests may leave folders without write permission, from which nothing can be removed. Owner
  // rights are therefore given back first, to each folder before the iterator goes into it. The
  // error_code forms keep a failed change or removal from throwing out of the destructor.
  ~TempFolder() {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(path_, ec)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened reads as an empty string, so a comparison with the old content also
// notices when the file is gone.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the content is flushed and the file closed by the end of the
// statement. An existing file is truncated.
void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Lists hidden names too, so a temporary file left behind would show up. Directory order is
// unspecified, hence the sort before comparing.
std::vector<std::string> folder_listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// One archive entry as read back, with its content already decompressed.
struct Entry {
  std::string name;
  std::int32_t method;
  std::string content;
  // Counts the fields of the local header and of the central directory together; ZIP64 sizes would
  // be stored as such a field.
  int extra_fields;
};

std::vector<Entry> read_archive(const fs::path& path) {
  int error = 0;
  // ZIP_CHECKCONS makes libzip compare the headers with each other as well, so a file that merely
  // looks like an archive at its end is not accepted.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    // The function returns a value, so FAIL, which returns nothing, cannot be used here. The empty
    // list then fails the callers' checks on the number of entries.
    ADD_FAILURE() << "not an archive: " << path << " (libzip error " << error << ")";
    return {};
  }
  std::vector<Entry> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_index(archive, index, 0, &stat);
    // The size is that of the uncompressed data, so one read has to deliver the whole entry; a
    // short read or an error fails the check below.
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    EXPECT_EQ(zip_fread(file, content.data(), stat.size), static_cast<zip_int64_t>(stat.size));
    zip_fclose(file);
    const int extra = zip_file_extra_fields_count(archive, index, ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
    // The name belongs to the archive and is copied into the Entry here, before zip_close releases
    // it.
    entries.push_back({stat.name, stat.comp_method, content, extra});
  }
  zip_close(archive);
  return entries;
}

// A sheet whose XML runs to several hundred kilobytes and does not compress to nothing.
std::vector<SheetRow> large_rows(std::size_t count) {
  std::vector<SheetRow> rows = {{std::string("Id"), std::string("Amount"), std::string("Note")}};
  // A fixed start value and unsigned arithmetic that wraps give the same rows on every run, so the
  // expected XML can be made from a second call.
  std::uint64_t state = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // Amounts lie between 0.00 and 99999.99, and the note uses the upper 44 bits of the state.
    // With the header the result has count + 1 rows.
    rows.push_back({static_cast<std::int64_t>(i), static_cast<double>(state % 10000000) / 100.0,
                    std::to_string(state >> 20)});
  }
  return rows;
}

TEST(WriteWorkbook, StoresEveryPartDeflatedInOrder) {
  TempFolder folder;
  // Neither "new" nor "nested" exists yet, so the write must create both.
  const fs::path path = folder.path() / "new" / "nested" / "report.xlsx";
  const std::vector<Sheet> sheets = {
      {"ZIP Totals", {{std::string("ZIP"), std::string("Net")}, {std::string("97201"), 12.5}}},
      {"Empty", {}},
      {"Large", large_rows(20000)},
  };
  write_workbook(path, sheets);

  const std::vector<Entry> entries = read_archive(path);
  // The order matters: entries are compared by position, five fixed parts first and then one entry
  // per sheet.
  const std::pair<const char*, std::string> expected[] = {
      {"[Content_Types].xml", content_types_xml(3)},
      {"_rels/.rels", root_rels_xml()},
      {"xl/workbook.xml", workbook_xml(sheets)},
      {"xl/_rels/workbook.xml.rels", workbook_rels_xml(3)},
      {"xl/styles.xml", styles_xml()},
      {"xl/worksheets/sheet1.xml", sheet_xml(sheets[0].rows)},
      {"xl/worksheets/sheet2.xml", sheet_xml(sheets[1].rows)},
      {"xl/worksheets/sheet3.xml", sheet_xml(sheets[2].rows)},
  };
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].first);
    EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE) << entries[i].name;
    EXPECT_EQ(entries[i].content, expected[i].second) << entries[i].name;
    EXPECT_EQ(entries[i].extra_fields, 0) << entries[i].name;  // no ZIP64 fields
  }
  // Entry 7 is the third sheet, after five fixed parts and two sheets. The lower bound makes sure
  // that a part of over a million bytes has gone through the writer.
  EXPECT_GT(entries[7].content.size(), 1000000u);
  EXPECT_EQ(folder_listing(path.parent_path()), std::vector<std::string>{"report.xlsx"});
}

// A row source over `rows` that makes every row afresh into owned texts, as a producer over
// compact records does, and hands out views of them.
StreamedSheet fresh_rows_sheet(const std::string& name, const std::vector<SheetRow>& rows) {
  // The declared column count must be that of the longest row, since a longer row is refused.
  std::size_t columns = 0;
  for (const SheetRow& row : rows) columns = std::max(columns, row.size());
  // Copies of the row function share this one buffer, and its texts last only until the next call,
  // so calls must not overlap. The rows are captured by reference and must outlive the returned
  // sheet.
  auto texts = std::make_shared<std::vector<std::string>>();
  return {name, rows.size(), columns, [&rows, texts](std::size_t i, std::vector<CellView>& cells) {
            // The buffer gets its full size before any view is taken. Growing it inside the loop
            // could move the strings and leave earlier views dangling.
            texts->assign(rows[i].size(), "");
            cells.clear();
            for (std::size_t j = 0; j < rows[i].size(); ++j) {
              if (const auto* text = std::get_if<std::string>(&rows[i][j])) {
                (*texts)[j] = *text;
                cells.emplace_back(std::string_view((*texts)[j]));
              } else {
                // Other values need no text of their own, so they are passed on as views of the
                // original row.
                cells.push_back(view_of(rows[i][j]));
              }
            }
          }};
}

TEST(WriteWorkbook, StreamedSheetsGiveTheSameBytesAsSheetsOfRows) {
  // Ragged rows, texts to escape and invalid bytes, empty cells and non-finite numbers, and a
  // 60-character text below row 200 that must not widen its column.
  std::vector<SheetRow> mixed = large_rows(300);
  mixed[3] = {std::string("Tom & \"Jerry\" <b>"), CellValue(), std::string("a\xFF\x01z")};
  mixed[7] = {};
  // Five cells make this the longest row of the sheet, so it sets the column count for the shorter
  // ones. Negative zero, infinity and the very large and small numbers must be written alike on
  // both paths.
  mixed[9] = {-0.0, std::numeric_limits<double>::infinity(), std::int64_t{-42}, 1e16, 0.0001};
  mixed[250] = {std::string(60, 'w')};
  const std::vector<Sheet> sheets = {
      {"Mixed", mixed}, {"Empty", {}}, {"Blank rows", {{}, {}}}, {"Large", large_rows(5000)}};
  std::vector<StreamedSheet> streamed;
  // Each source refers to the rows inside `sheets`, which is declared first and therefore
  // destroyed after them.
  for (const Sheet& sheet : sheets) streamed.push_back(fresh_rows_sheet(sheet.name, sheet.rows));

  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // The texts are compared before any file is written, so a difference in the XML can be told
    // from one in the archive.
    EXPECT_EQ(streamed_sheet_xml(streamed[i]), sheet_xml(sheets[i].rows)) << sheets[i].name;
  }
  EXPECT_EQ(streamed_workbook_xml(streamed), workbook_xml(sheets));

  TempFolder folder;
  write_workbook(folder.path() / "whole.xlsx", sheets);
  write_streamed_workbook(folder.path() / "streamed.xlsx", streamed);
  const std::vector<Entry> expected = read_archive(folder.path() / "whole.xlsx");
  const std::vector<Entry> entries = read_archive(folder.path() / "streamed.xlsx");
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].name);
    // A plain true or false check prints only the entry name on a mismatch, not the two long
    // texts.
    EXPECT_TRUE(entries[i].content == expected[i].content) << entries[i].name;
    EXPECT_EQ(entries[i].extra_fields, 0) << entries[i].name;
  }
}

TEST(WriteWorkbook, RowLongerThanItsSheetsColumnsIsRefusedAndNothingIsWritten) {
  TempFolder folder;
  const fs::path path = folder.path() / "report.xlsx";
  write_file(path, "old content");
  // The first two rows fit and only the third has 3 cells for 2 columns, so the error comes up
  // after good rows have been delivered.
  const StreamedSheet sheet = {"Ragged", 3, 2, [](std::size_t i, std::vector<CellView>& cells) {
                                 cells.assign(i == 2 ? 3 : 2, std::int64_t{1});
                               }};
  try {
    write_streamed_workbook(path, {sheet});
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "Sheet \"Ragged\" has a row longer than its 2 columns.");
  }
  // The target still has its old content and nothing else lies beside it, although the failure
  // came from the row source and not from the file system.
  EXPECT_EQ(read_file(path), "old content");
  EXPECT_EQ(folder_listing(folder.path()), std::vector<std::string>{"report.xlsx"});
}

TEST(WriteWorkbook, ReplacesAnExistingFileAndKeepsItsPermissions) {
  TempFolder folder;
  const fs::path path = folder.path() / "report.xlsx";
  write_file(path, "old content");
  // Owner read and write plus group read, 0640, has to be found again after the write, whatever
  // mode a newly created file would get.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  write_workbook(path, {{"Sheet", {{std::string("x")}}}});
  // One sheet makes six entries: the five fixed parts and the sheet itself.
  ASSERT_EQ(read_archive(path).size(), 6u);
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(folder_listing(folder.path()), std::vector<std::string>{"report.xlsx"});
}

TEST(WriteWorkbook, WritesThroughASymbolicLink) {
  TempFolder folder;
  fs::create_directory(folder.path() / "real");
  write_file(folder.path() / "real" / "report.xlsx", "old content");
  // A relative link target is resolved from the folder that holds the link, not from the working
  // directory.
  fs::create_symlink("real/report.xlsx", folder.path() / "link.xlsx");
  write_workbook(folder.path() / "link.xlsx", {{"Sheet", {}}});
  // Renaming a new file onto the link would replace the link itself, so its target has to be
  // resolved before the file is replaced.
  EXPECT_TRUE(fs::is_symlink(folder.path() / "link.xlsx"));
  EXPECT_EQ(read_archive(folder.path() / "real" / "report.xlsx").size(), 6u);
}

// Runs `body` in a child process, so that it may give up privileges or take on limits, and
// returns the message of the Error it threw ("" when it threw none).
std::string error_in_child(const std::function<void()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  // Limits, signal settings and a dropped user id apply to a whole process and may not be
  // reversible; in the child they end with it. Test failures recorded there do not reach the
  // parent either, so `body` has to report by throwing.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string message;
    try {
      body();
    } catch (const Error& error) {
      message = error.what();
    } catch (const std::exception& other) {
      // The prefix keeps a foreign exception from passing as the expected message and still shows
      // its text in the failure output.
      message = std::string("unexpected exception: ") + other.what();
    }
    // The child then leaves through _exit, so it neither runs the exit handlers inherited from the
    // parent nor carries on with the remaining tests.
    ssize_t ignored = ::write(pipe_fds[1], message.data(), message.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its own write end by now; otherwise the read loop would never see the
  // end of the pipe.
  std::string message;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) message.append(buffer, n);
  ::close(pipe_fds[0]);
  // Waiting comes after reading, because a child whose message filled the pipe would block in
  // write while the parent waited for it.
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended abnormally";
  return message;
}

// Gives up root so that permissions apply (tests may run as root in containers).
void drop_root() {
  // The group goes first, since setgid would be refused once the user id is no longer root. Going
  // on as root would bypass the permission checks under test, so a failure aborts, which
  // error_in_child reports as an abnormal end.
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::abort();
}

TEST(WriteWorkbook, FailureInTheMiddleLeavesTheOldFileAndNoTemporaryFile) {
  TempFolder folder;
  const fs::path path = folder.path() / "report.xlsx";
  write_file(path, "old content");
  // By default SIGXFSZ kills the process. When it is ignored, the write fails with an error code
  // instead, which gives the "File too large" in the expected message.
  const std::string message = error_in_child([&] {
    // The file system refuses bytes beyond 20 kB, as a full disk would.
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 20000 bytes. The limit concerns files, so the message can still
    // go through the pipe.
    const rlimit limit = {20000, 20000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    write_workbook(path, {{"Large", large_rows(20000)}});
  });
  EXPECT_EQ(message, "Could not write " + path.string() + ": File too large.");
  EXPECT_EQ(read_file(path), "old content");
  EXPECT_EQ(folder_listing(folder.path()), std::vector<std::string>{"report.xlsx"});
}

TEST(WriteWorkbook, ReadOnlyFolderLeavesTheOldFileUntouched) {
  TempFolder folder;
  const fs::path locked = folder.path() / "locked";
  fs::create_directory(locked);
  write_file(locked / "report.xlsx", "old content");
  // The file itself may be written by anyone, so the refusal can only come from the folder.
  fs::permissions(locked / "report.xlsx", fs::perms::all);
  // Write permission is missing for the owner too, so the test also holds when it is not run as
  // root and the child owns the folder.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  const std::string message = error_in_child([&] {
    // Root is given up only here, after the parent has prepared the files with its full rights.
    drop_root();
    write_workbook(locked / "report.xlsx", {{"Sheet", {}}});
  });
  EXPECT_EQ(message,
            "Could not write " + (locked / "report.xlsx").string() + ": Permission denied.");
  // The old content also shows that the writer does not fall back to overwriting the file in
  // place, which its own permissions would allow.
  EXPECT_EQ(read_file(locked / "report.xlsx"), "old content");
  EXPECT_EQ(folder_listing(locked), std::vector<std::string>{"report.xlsx"});
}

TEST(WriteWorkbook, ReadOnlyFileIsNotReplaced) {
  TempFolder folder;
  const fs::path path = folder.path() / "report.xlsx";
  write_file(path, "old content");
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // With this folder open to all, a rename over the file would succeed, as it depends on the
  // folder's permissions. The refusal must therefore come from looking at the file's own
  // permissions.
  fs::permissions(folder.path(), fs::perms::all);
  const std::string message = error_in_child([&] {
    drop_root();
    write_workbook(path, {{"Sheet", {}}});
  });
  EXPECT_EQ(message, "Could not write " + path.string() + ": Permission denied.");
  EXPECT_EQ(read_file(path), "old content");
}

TEST(WriteWorkbook, FolderAtThePathIsRefused) {
  TempFolder folder;
  const fs::path path = folder.path() / "report.xlsx";
  fs::create_directory(path);
  // A file inside makes the folder non-empty and shows afterwards that its contents were left
  // alone.
  write_file(path / "inside.txt", "kept");
  try {
    write_workbook(path, {{"Sheet", {}}});
    // FAIL leaves the test at once, so the checks after the catch block run only when the expected
    // error was thrown.
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "Could not write " + path.string() + ": Is a directory.");
  }
  EXPECT_EQ(read_file(path / "inside.txt"), "kept");
  EXPECT_EQ(folder_listing(folder.path()), std::vector<std::string>{"report.xlsx"});
}

TEST(WriteWorkbook, FileWhereAFolderIsNeededIsRefused) {
  TempFolder folder;
  write_file(folder.path() / "out", "a file");
  // "out" is a regular file, so the folder "out/sub" cannot be created, and the message names that
  // folder and not the workbook.
  const fs::path path = folder.path() / "out" / "sub" / "report.xlsx";
  try {
    write_workbook(path, {{"Sheet", {}}});
    FAIL() << "no error";
  } catch (const Error& error) {
    const std::string message = error.what();
    // Searching backwards from position 0 tests whether the message starts with this text. The
    // system's reason after it is left open; only the closing full stop is checked.
    EXPECT_EQ(message.rfind(
                  "Could not create folder " + (folder.path() / "out" / "sub").string() + ": ", 0),
              0u)
        << message;
    EXPECT_EQ(message.back(), '.');
  }
  EXPECT_EQ(read_file(folder.path() / "out"), "a file");
}

}  // namespace
}  // namespace ledgerloom
