/*
 * Compares the XML texts of an .xlsx package's parts with expected ones, some whole and some by
 * searching for the elements that matter. It goes from small to large: column letters and
 * escaping, single cells, the fixed parts, whole worksheets with their widths, and last the
 * generator that makes rows on several threads. That last test takes the one-thread result as its
 * measure: its joined pieces must equal the part made as one string, and the pieces made with more
 * threads must equal its own. The tests share constants and helpers but no changing state, so they
 * can run in any order.
 */
#include "engine/workbook/sheet_xml.h"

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

constexpr char DECLARATION[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr char MAIN_NS[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char DOC_RELS[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Two character arrays cannot be joined with +, so the first operand of an expected text is made a
// std::string here and the literals after it are appended.
std::string text_of(std::string_view s) { return std::string(s); }

// --- Text pieces ------------------------------------------------------------------------------

TEST(ColumnName, IsBijectiveBase26) {
  // The pairs sit on both sides of each change of length: 26 is Z and 27 AA, 702 (26 * 26 + 26) is
  // ZZ and 703 AAA. XFD is 24 * 676 + 6 * 26 + 4 = 16384, the last column an Excel worksheet can
  // have.
  const std::pair<std::size_t, const char*> cases[] = {
      {1, "A"},   {2, "B"},   {26, "Z"},   {27, "AA"},   {28, "AB"},
      {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"},
  };
  for (const auto& [number, letters] : cases) EXPECT_EQ(column_name(number), letters) << number;
}

// The text escaped alone and after every length of plain text from 1 to 17, with more after it
// or at the end, so that what needs writing falls at every place of the bytes the writer looks
// at together.
void expect_escaped_anywhere(const std::string& input, const std::string& expected) {
  EXPECT_EQ(xml_escape(input), expected) << input;
  // The padding letters p and q are neither hexadecimal digits, underscores nor UTF-8 continuation
  // bytes. They can therefore not complete or close anything the input leaves open, and the
  // expected text is the same at every offset.
  for (std::size_t before = 1; before <= 17; ++before) {
    const std::string plain_before(before, 'p');
    const std::string plain_after(20, 'q');
    EXPECT_EQ(xml_escape(plain_before + input + plain_after), plain_before + expected + plain_after)
        << before << ": " << input;
    // Here 21 to 37 plain bytes come first and nothing follows, so a sequence or escape that is
    // cut off meets the real end of the text.
    EXPECT_EQ(xml_escape(plain_after + plain_before + input), plain_after + plain_before + expected)
        << before << " at the end: " << input;
  }
}

// Markup characters are replaced even where the input already looks escaped: "&amp;" gains a
// second "amp;", so a reader gets back the five characters that went in. The apostrophe stays,
// since attributes are written in double quotes. "_x12345" is left alone because a 5, not an
// underscore, follows its four digits.
TEST(XmlEscape, ReplacesTheFiveSpecialsAndNothingElseThatXmlAllows) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {R"(Tom & "Jerry" <b>)", "Tom &amp; &quot;Jerry&quot; &lt;b&gt;"},
      {"&amp;", "&amp;amp;"},
      {"O'Brien", "O'Brien"},
      {"a\tb\nc", "a\tb\nc"},
      {"snake_case _x _x12_ _x12345", "snake_case _x _x12_ _x12345"},  // no escape to mistake
      {"Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80",
       "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xC2\x85\xC2\x9F", "\xC2\x85\xC2\x9F"},  // C1 controls are XML characters
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const auto& [input, expected] : cases) expect_escaped_anywhere(input, expected);
}

// In "_xaafb" followed by NUL, the NUL is written as "_x0000_", whose first underscore would make
// a reader see the escape "_xaafb_". The literal's own underscore is therefore written as
// "_x005F_" as well. The inputs with a NUL are given with their length, because a std::string made
// from a plain literal ends at the first NUL. Hexadecimal digits count in either case, as
// "_x001b_" shows.
TEST(XmlEscape, WritesWhatAParserWouldNotHandBackSoThatReadersGetTheTextBack) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"a\rb", "a&#13;b"},  // raw, a parser would read a line feed
      {"c\r\nd", "c&#13;\nd"},
      {"\x1B[2J\x1B]0;title\x07", "_x001B_[2J_x001B_]0;title_x0007_"},
      {std::string("a\0b", 3), "a_x0000_b"},
      {"\x01\x1F\x0B", "_x0001__x001F__x000B_"},
      {"\xEF\xBF\xBE|\xEF\xBF\xBF", "_xFFFE_|_xFFFF_"},
      {"_x0041_", "_x005F_x0041_"},  // literal, not the letter A
      {"_x001b__xFFFF_", "_x005F_x001b__x005F_xFFFF_"},
      {"__x0041_", "__x005F_x0041_"},
      // without its own underscore, the escape of the character after it would close it
      {std::string("_xaafb\0", 7), "_x005F_xaafb_x0000_"},
      {"_x0041\xEF\xBF\xBF", "_x005F_x0041_xFFFF_"},
      {"_x0041", "_x0041"},  // nothing closes it
      {"<\x02>", "&lt;_x0002_&gt;"},
      {"x\xFFy", "x" + fffd + "y"},          // a byte that never occurs in UTF-8
      {"\xC3(", fffd + "("},                 // truncated sequence
      {"\xC0\x80", fffd + fffd},             // overlong NUL
      {"\xED\xA0\x80", fffd + fffd + fffd},  // lone surrogate
      {"\xE2\x82", fffd + fffd},             // cut off at the end
  };
  for (const auto& [input, expected] : cases) expect_escaped_anywhere(input, expected);
}

// An XML parser turns a raw tab or line feed inside an attribute into a space, so a sheet name
// needs references where cell text may keep both characters raw. The escape for a literal
// "_x0041_" applies to names too.
TEST(WorkbookXml, WritesTabAndLineBreaksOfASheetNameAsReferences) {
  const std::string xml =
      workbook_xml({Sheet{"a\tb\nc\rd_x0041_", {}}, Sheet{"Sheet of a long name\tand\n", {}}});
  EXPECT_NE(xml.find(R"(<sheet name="a&#9;b&#10;c&#13;d_x005F_x0041_" sheetId="1")"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find(R"(<sheet name="Sheet of a long name&#9;and&#10;" sheetId="2")"),
            std::string::npos)
      << xml;
}

// The cells are compared as whole strings, so the order r, t, s is part of what is checked. A
// formula is written without a leading equals sign, its quotes are escaped, and its computed value
// follows in the v element. A double keeps its ".0" where an integer has none: 100.0 against -12.
TEST(CellXml, WritesReferenceTypeAndStyleInThatOrder) {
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
      {Formula{"IF(C9=0,0,B9/C9*100)", 12.5}, STYLE_NUMBER,
       R"(<c r="B7" s="2"><f>IF(C9=0,0,B9/C9*100)</f><v>12.5</v></c>)"},
      {Formula{"SUMIF(C2:C4,\"Yes\",B2:B4)", -3.0}, STYLE_NUMBER,
       R"(<c r="B7" s="2"><f>SUMIF(C2:C4,&quot;Yes&quot;,B2:B4)</f><v>-3.0</v></c>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_xml("B7", c.value, c.style), c.expected);
}

// --- Fixed parts ------------------------------------------------------------------------------

TEST(Parts, PackageRelationshipsPointAtTheWorkbook) {
  EXPECT_EQ(
      root_rels_xml(),
      text_of(DECLARATION) +
          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
          R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/)"
          R"(relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)");
}

TEST(Parts, ContentTypesListEverySheetAfterAFixedHead) {
  const std::string head =
      text_of(DECLARATION) +
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
      R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)";
  // Sheet parts are numbered from 1, and the same number has to appear in the file name that the
  // workbook's relationships point at.
  const auto sheet = [](int i) {
    return R"(<Override PartName="/xl/worksheets/sheet)" + std::to_string(i) +
           R"(.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)";
  };
  EXPECT_EQ(content_types_xml(1), head + sheet(1) + "</Types>");
  EXPECT_EQ(content_types_xml(3), head + sheet(1) + sheet(2) + sheet(3) + "</Types>");
}

// The r:id values are links into the part that workbook_rels_xml makes: sheet n must have rIdn in
// both, or a reader opens the wrong worksheet or none.
TEST(Parts, WorkbookNamesEachSheetWithItsIdAndRelationship) {
  const std::vector<Sheet> sheets = {{"ZIP Totals", {}}, {"Q&A \"x\"", {}}, {"Third", {}}};
  EXPECT_EQ(workbook_xml(sheets),
            text_of(DECLARATION) + "<workbook xmlns=\"" + MAIN_NS + "\" xmlns:r=\"" + DOC_RELS +
                "\"><sheets>"
                R"(<sheet name="ZIP Totals" sheetId="1" r:id="rId1"/>)"
                R"(<sheet name="Q&amp;A &quot;x&quot;" sheetId="2" r:id="rId2"/>)"
                R"(<sheet name="Third" sheetId="3" r:id="rId3"/>)"
                "</sheets></workbook>");
}

// Giving the styles the id after the last sheet, rId4 for three sheets, keeps rId1 to rId3 equal
// to the sheet numbers that the workbook part uses.
TEST(Parts, WorkbookRelationshipsEndWithTheStyleSheetOnePastTheLastSheet) {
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

// The expected element for one column, with j counted from 1. Each column has an element of its
// own, even when its neighbour is equally wide.
std::string col(int j, int width) {
  return "<col min=\"" + std::to_string(j) + "\" max=\"" + std::to_string(j) + "\" width=\"" +
         std::to_string(width) + "\" customWidth=\"1\"/>";
}

// The column count and the last row number both fall back to 1, so the cols element has an entry
// and the filter a valid range. The width 12 is the minimum of 10 plus 2.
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

// Column A is 15 wide because "O'Neil & <Co>" has 13 characters before escaping; the longer
// escaped text does not count. The empty third row still takes its number, so the next one is row
// 4, and the filter reaches column C although row 4 has only two cells.
TEST(SheetXml, HeaderRowIsBoldWhateverItHoldsAndLaterNumbersGetTheNumberFormat) {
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

// A formula that asks for four decimals gets their format below row 1; in row 1 it is bold as
// everything there. Only a style sheet made for it holds that format, as a fourth cell format.
TEST(SheetXml, FormulasThatAskForFourDecimalsGetTheirFormat) {
  // The third member asks for four decimals. B2 leaves it out and must get the ordinary number
  // format, so the choice is made per cell and not per row or sheet.
  const std::vector<SheetRow> rows = {
      {Formula{"1/3*100", 33.3333, true}},
      {Formula{"1/3*100", 33.3333, true}, Formula{"B1", 2.5}},
  };
  const std::string xml = sheet_xml(rows);
  EXPECT_NE(xml.find(R"(<c r="A1" s="1"><f>1/3*100</f><v>33.3333</v></c>)"), std::string::npos);
  EXPECT_NE(xml.find(R"(<c r="A2" s="3"><f>1/3*100</f><v>33.3333</v></c>)"), std::string::npos);
  EXPECT_NE(xml.find(R"(<c r="B2" s="2"><f>B1</f><v>2.5</v></c>)"), std::string::npos);
  // The flag covers the sheet as a whole: one formula that asks is enough to set it, while a plain
  // formula and a plain number leave it unset.
  EXPECT_TRUE(stream_sheet("Figures", rows).four_decimals);
  EXPECT_FALSE(stream_sheet("Plain", {{Formula{"B1", 2.5}}, {1.5}}).four_decimals);

  const std::string plain = styles_xml();
  const std::string fine = styles_xml(true);
  EXPECT_EQ(plain.find("numFmts"), std::string::npos);
  EXPECT_NE(plain.find(R"(<cellXfs count="3">)"), std::string::npos);
  // The same style sheet with the format listed first and its cell format last.
  std::string expected = plain;
  // Replacing zero characters inserts the text before the fonts element, since the style sheet's
  // schema wants number formats first.
  expected.replace(expected.find("<fonts"), 0,
                   R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="#,##0.0000"/>)"
                   R"(</numFmts>)");
  // 19 is the length of the searched text, so exactly the opening tag is exchanged.
  expected.replace(expected.find(R"(<cellXfs count="3">)"), 19, R"(<cellXfs count="4">)");
  // Cells refer to a format by its position, so the new one has to come last: it becomes index 3,
  // STYLE_FOUR_DECIMALS, and 0 to 2 keep their meaning.
  expected.replace(expected.find("</cellXfs>"), 0,
                   R"(<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" )"
                   R"(applyNumberFormat="1"/>)");
  EXPECT_EQ(fine, expected);
}

TEST(SheetXml, FilterRangeSpansTheLongestRow) {
  // Round brackets make 27 equal cells; 27 is the first column with two letters, AA. The widest
  // row stands between two short ones, so neither the first nor the last row can give the range.
  const SheetRow wide(27, CellValue{std::int64_t{1}});
  const std::string xml = sheet_xml({{std::string("a")}, wide, {std::string("b")}});
  EXPECT_NE(xml.find(R"(<c r="AA2" s="2"><v>1</v></c></row>)"), std::string::npos);
  EXPECT_NE(xml.find(col(27, 12) + "</cols>"), std::string::npos);
  EXPECT_NE(xml.find(R"(<autoFilter ref="A1:AA3"/>)"), std::string::npos);

  // The sixth of twelve rows has seven cells and the others three, which gives G12. Empty cells
  // count towards the range like filled ones.
  std::vector<SheetRow> rows(12, SheetRow(3, CellValue{}));
  rows[5].resize(7);
  EXPECT_NE(sheet_xml(rows).find(R"(<autoFilter ref="A1:G12"/>)"), std::string::npos);
}

TEST(ColumnWidth, IsTheLongestValueOfTheFirst200RowsPlusTwoBetween12And45) {
  std::vector<SheetRow> rows(250, SheetRow{std::string("short")});
  EXPECT_EQ(column_width(rows, 0), 12);

  // Index 200 is the 201st row. If it counted, its 60 characters would bring the width to the
  // upper limit of 45.
  rows[200][0] = std::string(60, 'x');  // row 201 is not looked at
  EXPECT_EQ(column_width(rows, 0), 12);

  // 50 characters plus 2 would be 52, which the upper limit cuts to 45.
  rows[199][0] = std::string(50, 'x');  // row 200 is
  EXPECT_EQ(column_width(rows, 0), 45);

  // 11 is the shortest length above the minimum of 10, so the width first grows here, to 13.
  rows[199][0] = std::string(11, 'x');
  EXPECT_EQ(column_width(rows, 0), 13);

  // Code points, not bytes: eleven two-byte characters.
  rows[199][0] =
      "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  // Counted in bytes, the text would be 22 long and the width 24.
  EXPECT_EQ(column_width(rows, 0), 13);

  // Numbers count the characters written: "-1234567.25" has 11, "1.2345678901234568e+17" 22.
  EXPECT_EQ(column_width({{-1234567.25}}, 0), 13);
  EXPECT_EQ(column_width({{123456789012345680.0}}, 0), 24);
  // Twelve digits plus 2. The thousands separators and decimals that the number format shows are
  // not counted.
  EXPECT_EQ(column_width({{std::int64_t{123456789012}}}, 0), 14);

  // A row too short to reach the column adds nothing.
  EXPECT_EQ(column_width({{std::string(30, 'x')}, {}}, 1), 12);
}

TEST(ColumnWidth, SheetXmlUsesTheSameWidths) {
  const std::vector<SheetRow> rows = {{std::string(20, 'x'), std::monostate{}, 0.5}};
  const std::string xml = sheet_xml(rows);
  EXPECT_NE(xml.find("<cols>" + col(1, 22) + col(2, 12) + col(3, 12) + "</cols>"),
            std::string::npos);
}

// Rows made in blocks on several threads: the same part, in the same pieces, as one thread
// makes them, and a row too long is refused with the same message, the first one in row order.
TEST(SheetXml, RowsMadeOnSeveralThreadsGiveTheSamePartInTheSamePieces) {
  // Long texts make blocks of fewer rows than short ones.
  static const std::string long_text(100000, 'l');
  // Makes a sheet whose rows depend on the index alone, so they can be produced in any order and
  // on any thread. Every third row from row 0 has the short text, the others `text`. The sheet
  // keeps only a view of `text`, so the characters must outlive it; the literal and the static
  // string do.
  const auto sheet_of = [](std::size_t rows, std::size_t threads, std::size_t too_long_from,
                           std::string_view text = "a<b") {
    StreamedSheet sheet{
        "Rows", rows, 3, [too_long_from, text](std::size_t i, std::vector<CellView>& cells) {
          // Assigning replaces whatever the vector still holds from an earlier row.
          cells.assign({static_cast<std::int64_t>(i), i % 3 ? text : std::string_view("a<b"),
                        static_cast<double>(i) / 8});
          // A fourth cell is one more than the sheet's 3 columns, which makes the row too long.
          if (i >= too_long_from) cells.emplace_back(std::string_view("extra"));
        }};
    sheet.threads = threads;
    return sheet;
  };
  // Collects each piece as it is flushed. The piece is copied and then cleared, because the
  // generator goes on writing into the same string; without the clear, the next piece would begin
  // with the bytes of this one.
  const auto pieces_of = [](const StreamedSheet& sheet) {
    std::vector<std::string> pieces;
    std::string out;
    generate_sheet_xml(sheet, out, 4096, [&](std::string& piece) {
      pieces.push_back(piece);
      piece.clear();
    });
    return pieces;
  };
  const std::size_t never = std::numeric_limits<std::size_t>::max();
  // 5000 is more than the 4,096 rows a block can have, so that sheet takes at least two blocks
  // however short its rows are.
  for (std::size_t rows : {0, 1, 1023, 1024, 1025, 5000}) {
    const std::vector<std::string> one = pieces_of(sheet_of(rows, 1, never));
    std::string whole;
    for (const auto& piece : one) whole += piece;
    EXPECT_EQ(whole, streamed_sheet_xml(sheet_of(rows, 0, never))) << rows << " rows";
    for (std::size_t threads : {2, 5}) {
      // Comparing the lists rather than the joined text also checks that every piece ends at the
      // same byte.
      EXPECT_EQ(pieces_of(sheet_of(rows, threads, never)), one) << rows << " rows";
    }
  }
  // Row 0 is short, so the sheet of one row has no long text. Of 40 rows 26 are long, about 65,000
  // bytes a row on average, so a block of about 512 KiB holds around eight rows and several blocks
  // are needed.
  for (std::size_t rows : {1, 7, 40}) {
    const std::vector<std::string> one = pieces_of(sheet_of(rows, 1, never, long_text));
    std::string whole;
    for (const auto& piece : one) whole += piece;
    EXPECT_EQ(whole, streamed_sheet_xml(sheet_of(rows, 0, never, long_text))) << rows;
    for (std::size_t threads : {2, 5}) {
      EXPECT_EQ(pieces_of(sheet_of(rows, threads, never, long_text)), one) << rows << " rows";
    }
  }
  // With 0 or 1 the rows are made on the calling thread; with 4 the error arises on other threads
  // and has to reach the caller. Rows 3001 to 4999 are all too long, so more than one thread can
  // meet such a row.
  for (std::size_t threads : {0, 1, 4}) {
    try {
      pieces_of(sheet_of(5000, threads, 3001));
      // Reached only when nothing was thrown. An exception of a type other than Error passes the
      // handler, and the test framework reports it as a failure.
      ADD_FAILURE() << "no error with " << threads << " threads";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Sheet \"Rows\" has a row longer than its 3 columns.");
    }
  }
}

}  // namespace
}  // namespace ledgerloom
