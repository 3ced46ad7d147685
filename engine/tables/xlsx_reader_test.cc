/*
 * Checks the worksheet reader from its smallest steps up to whole archives: cell references and
 * texts, shared strings, the way from relationships to the first sheet, rows, and finally tables
 * read from .xlsx files. Small builders wrap XML fragments into parts; the step tests hand these
 * to the reader in memory through `text_part`, while the table tests put them in a `Book`, which
 * `write_book` turns into a real ZIP archive in a temporary folder. The builders' defaults agree
 * with one another, so a test replaces just the part it is about. Two sinks record what the row
 * reader sends, one as lists of texts and one as a log of calls, and that log is how row readings
 * on different numbers of threads are compared.
 */
#include "engine/tables/xlsx_reader.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "engine/base/normalize.h"
#include "engine/tables/table_input.h"
#include "engine/tables/xlsx_archive.h"
#include "engine/testing/test_support.h"

namespace ledgerloom {
namespace {

using namespace std::literals;
using test_support::describe;
using test_support::error_message;
using test_support::TempFolder;
using test_support::text_part;

// The reader matches names by namespace, so a fragment built with another value here is still
// well-formed XML but holds nothing the reader recognises. Several tests below rely on that
// difference.
constexpr std::string_view MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view DOCUMENT_RELATIONSHIPS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view PACKAGE_RELATIONSHIPS =
    "http://schemas.openxmlformats.org/package/2006/relationships";

// The default sheet refers to `rId1`, the identifier `relationships_xml` defines by default, so
// the two defaults make a working pair. `ns` replaces the default namespace alone; the `r` prefix
// stays bound to the document relationships namespace, which leaves `r:id` readable even in a
// workbook whose elements are not recognised.
std::string workbook_xml(
    std::string_view sheets = R"(<sheet name="Clients" sheetId="1" r:id="rId1"/>)",
    std::string_view ns = MAIN) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + std::string(ns) +
         "\" xmlns:r=\"" + std::string(DOCUMENT_RELATIONSHIPS) + "\"><sheets>" +
         std::string(sheets) + "</sheets></workbook>";
}

// The default target is relative to the workbook's folder: "xl/" + "worksheets/sheet1.xml" is the
// default `sheet_name` of `Book`. A test that changes one of the two has to change the other,
// unless it wants the sheet to be missing.
std::string relationships_xml(std::string_view relationships =
                                  R"(<Relationship Id="rId1" Target="worksheets/sheet1.xml"/>)") {
  return "<Relationships xmlns=\"" + std::string(PACKAGE_RELATIONSHIPS) + "\">" +
         std::string(relationships) + "</Relationships>";
}

std::string sheet_xml(std::string_view rows) {
  return "<worksheet xmlns=\"" + std::string(MAIN) + "\"><sheetData>" + std::string(rows) +
         "</sheetData></worksheet>";
}

std::string shared_strings_xml(std::string_view items) {
  return "<sst xmlns=\"" + std::string(MAIN) + "\">" + std::string(items) + "</sst>";
}

// `method` is chosen per part because the tests need both kinds: stored parts, whose bytes can be
// found in the file and whose unpack ratio is 1, and deflated ones.
struct Part {
  std::string name;
  std::string content;
  zip_int32_t method = ZIP_CM_DEFLATE;
};

// Writes a ZIP archive of the given parts with libzip.
std::string write_zip(const TempFolder& folder, std::string_view file_name,
                      const std::vector<Part>& parts) {
  // ZIP_TRUNCATE drops what an earlier call left under the same name. Tests that write `book.xlsx`
  // several times in one folder depend on it; without it the old entries would stay in the
  // archive.
  const std::string path = folder.path(file_name);
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& part : parts) {
    // The last argument, 0, leaves the buffer with the caller: libzip keeps the pointer and reads
    // the bytes when the archive is closed. `parts` therefore has to stay unchanged until
    // `zip_close` below, which is why it is taken by reference and the loop variable is a
    // reference too; a copy made per turn would be gone by then.
    zip_source_t* source = zip_source_buffer(archive, part.content.data(), part.content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, part.name.c_str(), source, ZIP_FL_OVERWRITE);
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), part.method, 0);
  }
  // The archive is packed and written here, not in the loop, so an unreadable source or a full
  // disk shows up as a failure of this call.
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  return path;
}

// A workbook of one sheet; the other parts can be replaced or left out.
struct Book {
  // The sheet is the one part written in every case. An optional part set to "" becomes an entry
  // of zero bytes, while a reset one has no entry at all, and the reader treats the two
  // differently.
  std::string sheet;
  std::optional<std::string> shared_strings;
  std::optional<std::string> workbook = workbook_xml();
  std::optional<std::string> relationships = relationships_xml();
  // This is the name of the archive entry and changes nothing in the relationships. Setting it
  // alone gives a workbook whose relationship leads to a part that is not there.
  std::string sheet_name = "xl/worksheets/sheet1.xml";
  zip_int32_t sheet_method = ZIP_CM_DEFLATE;
};

// The shared strings go in as "xl/sharedStrings.xml", although the default relationships name no
// such part: the tests rely on the reader trying that name by itself. With the default
// `file_name`, a second call in the same folder replaces the first book, so a path from an earlier
// call then leads to the new content.
std::string write_book(const TempFolder& folder, const Book& book,
                       std::string_view file_name = "book.xlsx") {
  std::vector<Part> parts;
  if (book.workbook) parts.push_back({"xl/workbook.xml", *book.workbook});
  if (book.relationships) parts.push_back({"xl/_rels/workbook.xml.rels", *book.relationships});
  if (book.shared_strings) parts.push_back({"xl/sharedStrings.xml", *book.shared_strings});
  // The sheet is added last, so its data is the last before the archive's directory. The tests
  // that damage bytes search the file from the front or the back with this layout in mind.
  parts.push_back({book.sheet_name, book.sheet, book.sheet_method});
  return write_zip(folder, file_name, parts);
}

// `text` written `times` times over.
std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The rows as lists of texts, laid out as the cells' columns say: padded with empty texts up to
// a cell's column, a cell below the list's length appended at the end.
class ListRows final : public SheetRowSink {
 public:
  void cell(std::optional<std::uint64_t> column, std::string_view text) override {
    // A cell without a reference gets the current length as its index, so the resize below does
    // nothing and the cell lands right behind the one before it.
    const std::size_t index = column ? static_cast<std::size_t>(*column) : current_.size();
    if (current_.size() < index) current_.resize(index);
    // Appending, not assigning to `index`, is what keeps cells that go back or repeat a column:
    // with four texts present, a cell for column 0 becomes the fifth. The text is copied into a
    // string, since the view is valid for this call only.
    current_.emplace_back(text);
  }
  void end_row() override {
    rows.push_back(std::move(current_));
    // A moved-from vector is valid but its content is unspecified, so it is cleared before the
    // next row starts to fill it.
    current_.clear();
  }
  std::vector<std::vector<std::string>> rows;

 private:
  std::vector<std::string> current_;
};

// Uses the overload without a thread count, so the expectations built on it describe the plain
// reading that the threaded one is later compared with.
std::vector<std::vector<std::string>> sheet_rows(std::string_view rows_xml,
                                                 const SharedStrings& strings = {}) {
  XmlPart part = text_part(sheet_xml(rows_xml));
  ListRows rows;
  parse_sheet_rows(part, strings, rows);
  return rows.rows;
}

// Builds by hand the layout `SharedStrings` documents, one block of text and running ends. {"Ann
// Lee", "Bo Chen"} gives "Ann LeeBo Chen" with ends 7 and 14, so string 1 is the 7 bytes from
// offset 7.
SharedStrings strings_of(std::vector<std::string> texts) {
  SharedStrings strings;
  for (const auto& text : texts) {
    strings.text += text;
    strings.ends.push_back(static_cast<std::uint32_t>(strings.text.size()));
  }
  return strings;
}

TEST(ColumnIndexFromRef, ReadsTheLettersInBase26) {
  // Letters count from 1 and the result is one less: "AA10" is 1 * 26 + 1 - 1 = 26, "az3" is 1 *
  // 26 + 26 - 1 = 51, and "XFD" is 24 * 676 + 6 * 26 + 4 - 1 = 16383, the last column of the
  // format. The dollar signs of "$C$4" do not count, and a reference without letters gives 0.
  const std::pair<std::string_view, std::uint64_t> cases[] = {
      {"A1", 0}, {"Z9", 25},  {"AA10", 26},          {"a1", 0}, {"az3", 51},
      {"B", 1},  {"$C$4", 2}, {"XFD1048576", 16383}, {"12", 0}, {"", 0},
  };
  for (const auto& [ref, index] : cases) EXPECT_EQ(column_index_from_ref(ref), index) << ref;
  // Absurdly long references saturate instead of wrapping around to a small column.
  EXPECT_GT(column_index_from_ref(std::string(40, 'Z') + "1"), 16384u);
}

TEST(ReadCell, ResolvesTheTextByTheCellType) {
  // With two strings, the positions 0 and 1 exist. The cases of type "s" walk along that edge:
  // white space around the number is accepted, while a sign, a decimal point, letters, no digits
  // or a number too large for an integer leave the value as the text. No case is an error, since a
  // damaged position should not cost the user the whole sheet's reading.
  const SharedStrings strings = strings_of({"Ann Lee", "Bo Chen"});
  struct Case {
    std::string_view type, value, inline_text, expected;
  } cases[] = {
      {"s", "1", "", "Bo Chen"},
      {"s", " 0 ", "", "Ann Lee"},
      {"s", "2", "", "2"},  // outside the list: the value itself
      {"s", "-1", "", "-1"},
      {"s", "1.0", "", "1.0"},
      {"s", "x", "", "x"},
      {"s", "", "", ""},
      {"s", "99999999999999999999999", "", "99999999999999999999999"},
      {"inlineStr", "0", "Inline", "Inline"},
      {"", "1234.5", "ignored", "1234.5"},
      {"n", "45292", "", "45292"},
      {"b", "1", "", "1"},
      {"e", "#N/A", "", "#N/A"},
      {"str", "Formula result", "", "Formula result"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_cell(c.type, c.value, c.inline_text, strings), c.expected)
        << c.type << " " << c.value;
  }
}

TEST(ReadSharedStrings, JoinsEveryTextRunOfEachItem) {
  // Seven `si` elements go in and six strings come out, because the last one sits inside `extLst`
  // and not directly under the root. The empty `<si/>` and the empty `<t/>` must still give a
  // string each: dropping them would shift the positions that cells refer to.
  XmlPart part = text_part(shared_strings_xml(
      "<si><t>Plain &amp; simple</t></si>"
      "<si><r><rPr><b/></rPr><t>Ann</t></r><r><t xml:space=\"preserve\"> Lee</t></r></si>"
      "<si><t>\xE6\x9D\xB1\xE4\xBA\xAC</t><rPh sb=\"0\" eb=\"2\"><t>\xE3\x83\x88\xE3\x82\xA6"
      "</t></rPh><phoneticPr fontId=\"1\"/></si>"
      "<si/><si><t/></si>"
      "<si><t>before<x>inside</x>after</t></si>"
      "<extLst><si><t>not an item</t></si></extLst>"));
  const SharedStrings strings = read_shared_strings(part);
  ASSERT_EQ(strings.size(), 6u);
  EXPECT_EQ(strings[0], "Plain & simple");
  EXPECT_EQ(strings[1], "Ann Lee");
  EXPECT_EQ(strings[2], "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x83\x88\xE3\x82\xA6");
  EXPECT_EQ(strings[3], "");
  EXPECT_EQ(strings[4], "");
  EXPECT_EQ(strings[5], "before");  // only a t element's own text, up to its first child
}

TEST(ReadSharedStrings, TakesAnEmptyPartAsNoStringsButRefusesBrokenXml) {
  for (const std::string_view text : {""sv, "  \n"sv}) {
    XmlPart part = text_part(std::string(text));
    EXPECT_EQ(read_shared_strings(part).size(), 0u);
  }
  XmlPart strict = text_part(
      "<sst xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><si><t>a</t></si></sst>");
  // An unrecognised root is no error; the part just holds no strings. Cells that refer to them
  // then keep their raw values.
  EXPECT_EQ(read_shared_strings(strict).size(), 0u);

  // The elements carry no namespace, yet the broken nesting is reported: the check for well-formed
  // XML does not depend on the names being recognised. Column 16 is where the wrong name starts:
  // "<sst><si><t>a" is 13 characters, "</" two more, and columns count from 1.
  XmlPart broken = text_part("<sst><si><t>a</si></sst>", "xl/sharedStrings.xml");
  EXPECT_EQ(error_message([&] { read_shared_strings(broken); }),
            "Could not read book.xlsx: its part xl/sharedStrings.xml is not well-formed XML "
            "(mismatched tag at line 1, column 16).");
}

// The part names given here are the ones the error messages quote, and the workbook's name also
// supplies the "xl/" folder put before relative targets.
std::string sheet_path_of(std::string workbook, std::string relationships) {
  XmlPart workbook_part = text_part(std::move(workbook), "xl/workbook.xml");
  XmlPart relationships_part = text_part(std::move(relationships), "xl/_rels/workbook.xml.rels");
  return first_sheet_path(workbook_part, relationships_part);
}

TEST(FirstSheetPath, FollowsTheFirstSheetTabsRelationship) {
  // Traced through both parts: the sheet's `r:id` is "rId1", that relationship's target is
  // "worksheets/sheet1.xml", and the workbook's folder goes in front.
  EXPECT_EQ(sheet_path_of(workbook_xml(), relationships_xml()), "xl/worksheets/sheet1.xml");
  // The first tab, whatever its name and part; the last relationship of an identifier wins.
  EXPECT_EQ(
      sheet_path_of(workbook_xml(R"(<sheet name="Z" sheetId="2" r:id="rId7"/>
                                          <sheet name="A" sheetId="1" r:id="rId1"/>)"),
                    relationships_xml(R"(<Relationship Id="rId1" Target="worksheets/sheet1.xml"/>
                                               <Relationship Id="rId7" Target="worksheets/old.xml"/>
                                               <Relationship Id="rId7" Target="worksheets/sheet2.xml"/>)")),
      "xl/worksheets/sheet2.xml");
  // Leading slashes mark a target as absolute and are taken off, two as well as one. ".." segments
  // stay in the result, so code that looks a part up in an archive has to deal with them itself.
  const std::pair<std::string_view, std::string_view> targets[] = {
      {"/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"//custom/sheet.xml", "custom/sheet.xml"},
      {"worksheets/../sheet.xml", "xl/worksheets/../sheet.xml"},  // not resolved further
      {"sheet.xml", "xl/sheet.xml"},
  };
  for (const auto& [target, path] : targets) {
    EXPECT_EQ(
        sheet_path_of(workbook_xml(), relationships_xml("<Relationship Id=\"rId1\" Target=\"" +
                                                        std::string(target) + "\"/>")),
        path);
  }
}

TEST(FirstSheetPath, ReportsAWorkbookWithoutSheetsAndMissingIdentifiers) {
  const std::string no_sheets = "Workbook does not contain any sheets.";
  // A `sheets` element with nothing in it gives the same message as a workbook with no recognised
  // sheet, so callers cannot tell the two apart by the text.
  EXPECT_EQ(error_message([] { sheet_path_of(workbook_xml(""), relationships_xml()); }), no_sheets);
  // The strict schemas' namespace is not the transitional one.
  EXPECT_EQ(error_message([] {
              sheet_path_of(workbook_xml(R"(<sheet name="S" sheetId="1" r:id="rId1"/>)",
                                         "http://purl.oclc.org/ooxml/spreadsheetml/main"),
                            relationships_xml());
            }),
            no_sheets);
  // A sheet outside `sheets` is no sheet tab.
  EXPECT_EQ(error_message([] {
              sheet_path_of("<workbook xmlns=\"" + std::string(MAIN) +
                                "\"><sheet name=\"S\" sheetId=\"1\"/><sheets/></workbook>",
                            relationships_xml());
            }),
            no_sheets);

  // An unprefixed attribute belongs to no namespace, so `id` is not the relationship attribute
  // `r:id`, however alike they look.
  EXPECT_EQ(error_message([] {
              sheet_path_of(workbook_xml(R"(<sheet name="S" sheetId="1" id="rId1"/>)"),
                            relationships_xml());
            }),
            "Could not read book.xlsx: the first sheet in xl/workbook.xml has no relationship "
            "attribute 'id'.");
  EXPECT_EQ(error_message([] {
              sheet_path_of(workbook_xml(),
                            relationships_xml(R"(<Relationship Id="rId9" Target="a.xml"/>)"));
            }),
            "Could not read book.xlsx: the first sheet's relationship 'rId1' is not in "
            "xl/_rels/workbook.xml.rels.");
  // The sheet's own relationship is complete here; the error comes from another one. Every
  // recognised `Relationship` up to the end of the part is checked, not just the one that is
  // needed.
  EXPECT_EQ(error_message([] {
              sheet_path_of(workbook_xml(),
                            relationships_xml(R"(<Relationship Id="rId1" Target="a.xml"/>
                                                                 <Relationship Target="b.xml"/>)"));
            }),
            "Could not read book.xlsx: a Relationship in xl/_rels/workbook.xml.rels has no "
            "attribute 'Id'.");
  EXPECT_EQ(error_message([] {
              sheet_path_of(workbook_xml(), relationships_xml(R"(<Relationship Id="rId1"/>)"));
            }),
            "Could not read book.xlsx: a Relationship in xl/_rels/workbook.xml.rels has no "
            "attribute 'Target'.");
  // Relationships in another namespace are not the package's.
  EXPECT_NE(error_message([] {
              sheet_path_of(workbook_xml(),
                            "<Relationships><Relationship Id=\"rId1\" Target=\"a.xml\"/>"
                            "</Relationships>");
            }).find("'rId1'"),
            std::string::npos);
}

TEST(ParseSheetRows, LaysCellsOutByReferenceAndAppendsCellsOutOfOrder) {
  using Rows = std::vector<std::vector<std::string>>;
  const SharedStrings strings = strings_of({"Ann", "Bo"});
  // Row 9, traced through `ListRows`: B9 pads one empty text and adds "1"; the cell without a
  // reference adds "2"; A9 points back to column 0 and is appended as "3"; the first D9 is column
  // 3 of a row already four long, so "4" and then "5" are appended too. The empty row 7 gives an
  // empty list, since `end_row` is sent without cells, while the missing rows 2 to 6 give nothing.
  EXPECT_EQ(
      sheet_rows(R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1" t="s"><v>1</v></c></row>)"
                 R"(<row r="7"/>)"
                 R"(<row r="9"><c r="B9"><v>1</v></c><c><v>2</v></c><c r="A9"><v>3</v></c>)"
                 R"(<c r="D9"><v>4</v></c><c r="D9"><v>5</v></c></row>)",
                 strings),
      (Rows{{"Ann", "", "Bo"}, {}, {"", "1", "2", "3", "4", "5"}}));
}

TEST(ParseSheetRows, ReadsValuesInlineTextsAndOnlyRowsDirectlyInSheetData) {
  using Rows = std::vector<std::vector<std::string>>;
  // A cell with no usable value is still sent, with an empty text, so the cells behind it keep
  // their places; the cell in the foreign namespace is not sent at all. That is why nine cells in
  // the first row give eight texts. In the second row, neither the nested row nor its cell shows
  // up, and the outer row is still closed properly.
  EXPECT_EQ(
      sheet_rows(
          R"(<row><c t="inlineStr"><is><r><t>Ann</t></r><r><t xml:space="preserve"> Lee</t></r></is></c>)"
          R"(<c t="inlineStr"><v>9</v></c>)"     // an inline cell ignores v
          R"(<c><v>first</v><v>second</v></c>)"  // only the first v
          R"(<c><f>SUM(A1)</f></c>)"             // no cached value
          R"(<c t="str"><f>A1</f><v>cached</v></c>)"
          R"(<c><is><t>not inline</t></is></c>)"              // t counts only for inlineStr
          R"(<c><x><v>nested</v></x></c>)"                    // v must be a child of c
          R"(<c><v>a<x/>b</v></c>)"                           // a v's own text ends at a child
          R"(<c xmlns="urn:other"><v>foreign</v></c></row>)"  // another namespace
          R"(<row><c r="A2"><v>kept</v><row><c><v>nested row</v></c></row></c></row>)"),
      (Rows{{"Ann Lee", "", "first", "", "cached", "", "", "a"}, {"kept"}}));
  // Rows outside sheetData are not rows of the sheet.
  XmlPart part = text_part("<worksheet xmlns=\"" + std::string(MAIN) +
                           "\"><row><c><v>1</v></c></row><sheetData/></worksheet>");
  // The `row` here is a child of the worksheet itself. The empty `sheetData` after it must not
  // make the earlier row count.
  ListRows rows;
  parse_sheet_rows(part, {}, rows);
  EXPECT_TRUE(rows.rows.empty());
}

// Every call a sink gets, in order, with the bytes read before each cell.
class CallRows final : public SheetRowSink {
 public:
  // A missing number is written as "-", so that the log tells it from a real number; `cell` does
  // the same for a missing column, where 0 would be column A.
  void start_row(std::optional<std::uint64_t> number) override {
    calls += "row " + (number ? std::to_string(*number) : std::string("-")) + "\n";
  }
  // The count is kept and printed with the next cell. Two readings thus differ in the log when
  // they agree on each text but report the worksheet's bytes differently, which would move the
  // point where the bound on repeated text trips.
  void reached(std::uint64_t bytes) override { reached_ = bytes; }
  void cell(std::optional<std::uint64_t> column, std::string_view text) override {
    calls += (column ? std::to_string(*column) : std::string("-")) + " @" +
             std::to_string(reached_) + " [" + std::string(text) + "]\n";
  }
  void end_row() override { calls += "/row\n"; }
  std::string calls;

 private:
  std::uint64_t reached_ = 0;
};

// What a reading gave, ending in its error if it failed.
std::string calls_of(std::string_view xml, std::size_t threads, std::size_t piece_bytes,
                     const SharedStrings& strings, std::size_t fail_after = SIZE_MAX) {
  XmlPart part = text_part(xml, "xl/worksheets/sheet1.xml", 1000);
  if (fail_after != SIZE_MAX) {
    // Wraps the part's own read function. The init-capture copies the old function before the
    // assignment replaces it; capturing `part` by reference instead would make the new function
    // call itself. `mutable` is needed because `served` counts on from call to call.
    part.read = [read = part.read, served = std::size_t{0}, fail_after](
                    char* buffer, std::size_t capacity) mutable {
      // The limit is checked before reading, so exactly `fail_after` bytes are handed out first
      // and the next call throws; with 0 the very first call does. The capacity is cut down below
      // so that a large request cannot run past that point.
      if (served >= fail_after) throw Error("the part fails here");
      const std::size_t got = read(buffer, std::min(capacity, fail_after - served));
      served += got;
      return got;
    };
  }
  // Declared outside the `try` so that the calls made before a failure survive it. The error is
  // appended to them, and comparing two logs therefore also compares how far each reading got.
  CallRows rows;
  try {
    if (threads == 0) {
      parse_sheet_rows(part, strings, rows);
    } else {
      parse_sheet_rows(part, strings, rows, threads, piece_bytes);
    }
  } catch (const Error& error) {
    rows.calls += std::string("error: ") + error.what();
  }
  return rows.calls;
}

// Rows read in pieces on several threads give the sink what one scanner gives, also where a
// piece is cut inside markup that only looks like a row, where namespaces, line ends and wide
// characters change what follows, and where the part is broken or fails to unpack.
TEST(ParseSheetRows, InPiecesOnThreadsGivesWhatOneScannerGives) {
  const SharedStrings strings = strings_of({"Ann", "Bo \u00e9"});
  const std::string ns = std::string(MAIN);
  std::string plain;
  // Each row mixes the ways a cell gets its text: a shared string, an inline string with a
  // two-byte character, and a number in exponent form without a reference. The exponent runs from
  // 0 to 3, so the last cell reads 1.5, 15, 150 or 1500.
  for (int i = 1; i <= 60; ++i) {
    const std::string n = std::to_string(i);
    plain += "<row r=\"" + n + "\">\r\n <c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(i % 2) +
             "</v></c><c r=\"C" + n + "\" t=\"inlineStr\"><is><t>\u00fcber " + n +
             "</t></is></c><c><v>1.5E+" + std::to_string(i % 4) + "</v></c></row>\n";
  }
  // Line breaks stand before and after the worksheet's start tag and in the rows, so a place in an
  // error message is right only if lines are counted across the pieces.
  const auto sheet = [&](const std::string& rows) {
    return "<?xml version=\"1.0\"?>\n<worksheet xmlns=\"" + ns +
           "\">\n<cols><col min=\"1\"/></cols><sheetData>" + rows + "</sheetData></worksheet>";
  };
  const std::string look_alikes =
      plain.substr(0, plain.size() / 3) + "<!-- <row r=\"99\"><c><v>x</v></c></row> -->" +
      "<row><c t=\"inlineStr\"><is><t><![CDATA[</c></row><row ><c>]]></t></is></c></row>" +
      "<?pi <row>?><row xmlns:y=\"urn:y\" y:a=\"1\"><c><v>&lt;row &#x3C;</v></c></row>" +
      plain.substr(plain.size() / 3);
  // No case states its result; the reading without threads supplies it, errors included. In the
  // prefixed case the expression adds "x:" to an element name followed by a space or ">", so `<c
  // r=` becomes `<x:c r=` and `</row>` becomes `</x:row>`, while attributes stay as they are. Two
  // cases are picked out by position further down, so a new one belongs at the end.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"plain rows", sheet(plain)},
      {"markup that looks like rows", sheet(look_alikes)},
      {"a prefixed namespace",
       "<x:worksheet xmlns:x=\"" + ns + "\"><x:sheetData>" +
           std::regex_replace(plain, std::regex("<(/?)(row|c|v|is|t)([ >])"), "<$1x:$2$3") +
           "</x:sheetData></x:worksheet>"},
      {"rows in another namespace",
       sheet(plain.substr(0, 900) + "<row xmlns=\"urn:other\"><c><v>no</v></c></row>" +
             plain.substr(900))},
      {"a second sheetData", sheet(plain) + "<sheetData>" + plain + "</sheetData>"},
      {"an empty sheetData",
       "<worksheet xmlns=\"" + ns + "\"><sheetData/>" + plain + "</worksheet>"},
      {"a row left open",
       sheet(plain.substr(0, 2000) + "<row><c><v>1</v></c>" + plain.substr(2000))},
      {"a mismatched tag late",
       sheet(plain.substr(0, 5000) + "<row><c><v>1</c></row>" + plain.substr(5000))},
      {"deep nesting",
       sheet(plain.substr(0, 3000) + "<row><c>" + repeat("<x>", 300) + plain.substr(3000))},
      {"a cut end", sheet(plain).substr(0, 7000)},
      {"junk after the root", sheet(plain) + "<x/>"},
  };
  for (const auto& [label, xml] : cases) {
    const std::string one = calls_of(xml, 0, 0, strings);
    for (const std::size_t threads : {1, 2, 5}) {
      // A generated row takes about 120 bytes. Pieces of 1 and 97 bytes are shorter than a row and
      // give as many cuts as there can be; pieces of 1000 hold about eight rows.
      for (const std::size_t piece : {1, 97, 1000}) {
        EXPECT_EQ(calls_of(xml, threads, piece, strings), one)
            << label << ", " << threads << " threads, pieces of " << piece;
      }
    }
  }
  // The plain rows were read, and broken parts failed, as they should.
  EXPECT_NE(calls_of(cases[0].second, 0, 0, strings).find("2 @"), std::string::npos);
  // Index 7 is the case with the mismatched tag. Inserting a case before it would make this look
  // at another one.
  EXPECT_NE(calls_of(cases[7].second, 0, 0, strings).find("mismatched tag at line"),
            std::string::npos);

  // A part that fails to unpack fails after the same calls, whatever reads it.
  const std::string xml = sheet(plain);
  // The first 100 bytes end with the worksheet's start tag and its line break, so 0 and 100 both
  // fail before a row starts. Half of the part fails among the rows, where calls already made have
  // to match as well.
  for (const std::size_t fail_after : {std::size_t{0}, std::size_t{100}, xml.size() / 2}) {
    const std::string one = calls_of(xml, 1, 97, strings, fail_after);
    EXPECT_NE(one.find("error: the part fails here"), std::string::npos) << fail_after;
    for (const std::size_t threads : {2, 5}) {
      EXPECT_EQ(calls_of(xml, threads, 97, strings, fail_after), one) << fail_after;
    }
  }
}

TEST(ReadXlsxFirstSheet, BuildsTheTableFromTheFirstRowsHeaders) {
  TempFolder folder;
  Book book;
  book.shared_strings = shared_strings_xml(
      "<si><t> Client\xC2\xA0Name </t></si><si><t>Zip</t></si><si><t>Ann Lee</t></si>");
  // Headers follow the columns: B1 is missing and D1 is blank, so both are named after their
  // position. The no-break space and the outer spaces in the first header are cleaned to "Client
  // Name".
  book.sheet = sheet_xml(
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1" t="s"><v>1</v></c><c r="D1"><v> </v></c></row>)"
      R"(<row r="2"><c r="A2" t="s"><v>2</v></c><c r="C2"><v>97201</v></c></row>)"
      R"(<row r="3"><c r="A3" t="inlineStr"><is><t>  </t></is></c><c r="B3" t="s"><v>7</v></c></row>)"
      R"(<row r="4"><c r="A4"><v>  </v></c><c r="E4" t="inlineStr"><is><t xml:space="preserve">&#160;</t></is></c></row>)"
      R"(<row r="5"><c r="XFD5"><v>far right</v></c></row>)"
      R"(<row r="6"/>)");
  const Table table = read_xlsx_first_sheet(write_book(folder, book));
  EXPECT_EQ(table.header_list(),
            (std::vector<std::string>{"Client Name", "Column 2", "Zip", "Column 4"}));
  EXPECT_EQ(describe(table),
            // B3 names a shared string that does not exist: its value stays.
            "Client Name=Ann Lee|Column 2=|Zip=97201|Column 4=\n"
            "Client Name=|Column 2=7|Zip=|Column 4=\n"
            // Row 4 holds only white space and is dropped; row 5's text lies right of the last
            // header and makes a row of empty cells; row 6 has no cells.
            "Client Name=|Column 2=|Zip=|Column 4=\n");
}

// Rows whose shared texts add up to far more than the first guess at the text, a guess taken
// from the worksheet's size: the text is kept in parts reserved as it grows, and every row comes
// back whole and in order, rows longer than a part included, whatever part it landed in.
TEST(ReadXlsxFirstSheet, KeepsEveryRowWhenRepeatedTextsOutgrowTheFirstGuess) {
  // The long texts are 16,000 and 27,000 bytes, each shared string being stored once but kept by
  // the table for every row that names it. Even 600 rows of 27,000 bytes would be 16.2 million,
  // below TEXT_ALLOWANCE (33,554,432), so the bound on repeated text stays out of this test.
  const std::vector<std::string> texts = {repeat("Ann Lee ", 2000), "Bo", repeat("Cy ", 9000),
                                          repeat("DiÂ ", 30)};
  std::string items = "<si><t>Name</t></si><si><t>Row</t></si>";
  for (const std::string& text : texts) items += "<si><t>" + text + "</t></si>";
  std::string rows = R"(<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c></row>)";
  std::vector<std::vector<std::string>> expected;
  for (std::size_t r = 0; r < 600; ++r) {
    // Runs of one text, then of another, so that parts fill with rows of every length.
    const std::size_t which = (r / 7 + r % 3) % texts.size();
    // The first two shared strings are the headers, hence `which + 2`. Row 8, for example, has 8 /
    // 7 + 8 % 3 = 3 and so names string 5, the fourth of `texts`. The second cell is the row's own
    // number, so a row lost or out of order shows.
    rows += "<row><c t=\"s\"><v>" + std::to_string(which + 2) + "</v></c><c><v>" +
            std::to_string(r) + "</v></c></row>";
    // The table holds cleaned texts, so the expectation goes through `clean_cell` too; the
    // trailing space of the repeated texts would make it differ otherwise.
    expected.push_back({clean_cell(texts[which]), std::to_string(r)});
  }
  TempFolder folder;
  Book book;
  book.shared_strings = shared_strings_xml(items);
  book.sheet = sheet_xml(rows);
  const Table table = read_xlsx_first_sheet(write_book(folder, book));
  EXPECT_EQ(describe(table), describe(test_support::make_table({"Name", "Row"}, expected)));
}

TEST(ReadXlsxFirstSheet, GivesEqualHeadersOneKeyWithTheLastCell) {
  TempFolder folder;
  Book book;
  // Two clashes in one header row: " Name" is cleaned to "Name", and the empty fourth header is
  // named "Column 4", just what the fifth cell says. Five cells thus give three keys, and the
  // later cell wins in both: 3 over 1 for "Name", 5 over 4 for "Column 4".
  book.sheet = sheet_xml(
      R"(<row><c t="inlineStr"><is><t>Name</t></is></c><c t="inlineStr"><is><t>Zip</t></is></c>)"
      R"(<c t="inlineStr"><is><t> Name</t></is></c><c/><c t="inlineStr"><is><t>Column 4</t></is></c></row>)"
      R"(<row><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c><c><v>4</v></c><c><v>5</v></c></row>)");
  const Table table = read_xlsx_first_sheet(write_book(folder, book));
  EXPECT_EQ(table.header_list(), (std::vector<std::string>{"Name", "Zip", "Column 4"}));
  EXPECT_EQ(describe(table), "Name=3|Zip=2|Column 4=5\n");
}

TEST(ReadXlsxFirstSheet, GivesAnEmptyTableForASheetWithoutRows) {
  TempFolder folder;
  Book book;
  book.sheet = sheet_xml("");
  const Table table = read_xlsx_first_sheet(write_book(folder, book));
  EXPECT_TRUE(table.empty());
  EXPECT_TRUE(table.columns().empty());

  // A first row without cells gives no headers; later rows with text still count, with no keys.
  book.sheet = sheet_xml(R"(<row r="1"/><row r="2"><c><v>x</v></c></row><row r="3"/>)");
  const Table headless = read_xlsx_first_sheet(write_book(folder, book));
  // Row 2 counts because it has text, although no header covers it; row 3 has no cells and gives
  // no row. Callers must therefore not take a table with rows to have columns.
  EXPECT_EQ(headless.size(), 1u);
  EXPECT_TRUE(headless.columns().empty());
}

TEST(ReadXlsxFirstSheet, FollowsAbsoluteTargetsAndReadsWithoutSharedStrings) {
  TempFolder folder;
  Book book;
  // The leading slash makes the target count from the archive's root, so the "xl/" of the
  // workbook's folder must not be added a second time.
  book.relationships =
      relationships_xml(R"(<Relationship Id="rId1" Target="/xl/worksheets/data.xml"/>)");
  book.sheet_name = "xl/worksheets/data.xml";
  // The cell names shared string 0, but there is no list to look it up in, so its raw value "0"
  // becomes the text. The same result is expected with the part missing and with the part empty.
  book.sheet = sheet_xml(R"(<row><c t="inlineStr"><is><t>Id</t></is></c></row>)"
                         R"(<row><c t="s"><v>0</v></c></row>)");
  EXPECT_EQ(describe(read_xlsx_first_sheet(write_book(folder, book))), "Id=0\n");
  book.shared_strings = "";  // an empty part is no error either
  EXPECT_EQ(describe(read_xlsx_first_sheet(write_book(folder, book))), "Id=0\n");
}

// The package relationships name the workbook; the workbook's relationships its first sheet and
// shared strings, relative to the workbook's folder. Every name stays a name inside the archive.
TEST(ReadXlsxFirstSheet, FindsItsPartsThroughTheRelationshipsAndStaysInsideTheArchive) {
  // The relationship type is what identifies the workbook in `_rels/.rels`; its identifier plays
  // no part there.
  const std::string office_document =
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
  const auto package = [&](std::string_view relationships) {
    return Part{"_rels/.rels", relationships_xml(relationships)};
  };
  // The target goes into the XML as it is, without escaping, so it may not hold quotes, "<" or
  // "&".
  const auto names_workbook = [&](std::string_view target) {
    return package(R"(<Relationship Id="rId1" Type=")" + office_document + R"(" Target=")" +
                   std::string(target) + R"("/>)");
  };
  // Cells do not mention the second relationship; it is found by its type. Both targets are
  // relative and resolve against the workbook's folder "w/", not against "xl/".
  const std::string book_relationships = relationships_xml(
      R"(<Relationship Id="rId1" Target="sheets/s.xml"/>)"
      R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/)"
      R"(relationships/sharedStrings" Target="strings.xml"/>)");
  // The one data cell is shared string 0, so the table's text tells which shared strings part was
  // read: "Ann", "Bo" or "not these".
  const std::string sheet = sheet_xml(R"(<row><c t="inlineStr"><is><t>Name</t></is></c></row>)"
                                      R"(<row><c t="s"><v>0</v></c></row>)");
  // "xl/sharedStrings.xml" is a decoy. A reader that went for the usual name despite the
  // relationship would give "not these".
  const std::vector<Part> elsewhere = {
      {"w/book.xml", workbook_xml()},
      {"w/_rels/book.xml.rels", book_relationships},
      {"w/sheets/s.xml", sheet},
      {"w/strings.xml", shared_strings_xml("<si><t>Ann</t></si>")},
      {"xl/sharedStrings.xml", shared_strings_xml("<si><t>not these</t></si>")},
  };
  // The relationships here name the sheet but no shared strings, and "Bo" in the outcomes shows
  // that "xl/sharedStrings.xml" is then read all the same.
  const std::vector<Part> usual = {
      {"xl/workbook.xml", workbook_xml()},
      {"xl/_rels/workbook.xml.rels", relationships_xml()},
      {"xl/worksheets/sheet1.xml", sheet},
      {"xl/sharedStrings.xml", shared_strings_xml("<si><t>Bo</t></si>")},
  };
  // `parts` is taken by value, so the two base lists stay as they are from case to case.
  const auto with = [](std::vector<Part> parts, const std::vector<Part>& more) {
    parts.insert(parts.end(), more.begin(), more.end());
    return parts;
  };
  // In the case of the first office document, the external target and the relationship of another
  // type are skipped, and "c" wins over "d" by coming first. For names that climb out of the
  // package, the message quotes the name as it was written, not a resolved one. The case past the
  // bound is one byte over 64 MiB and is stored: deflated, white space packs so well that the
  // limit on the unpack ratio could speak up first.
  const struct {
    const char* name;
    std::vector<Part> parts;
    std::string outcome;  // the table, or an error with {path} for the file
  } cases[] = {
      {"a workbook elsewhere", with(elsewhere, {names_workbook("/w/book.xml")}), "Name=Ann\n"},
      {"a relative target, in other letter case", with(elsewhere, {names_workbook("W/Book.XML")}),
       "Name=Ann\n"},
      {"the first office document inside the package",
       with(elsewhere, {package(R"(<Relationship Id="a" Type=")" + office_document +
                                R"(" Target="http://example.invalid/x.xml" TargetMode="External"/>)"
                                R"(<Relationship Id="b" Type="other" Target="xl/workbook.xml"/>)"
                                R"(<Relationship Id="c" Type=")" +
                                office_document +
                                R"(" Target="w/book.xml"/>)"
                                R"(<Relationship Id="d" Type=")" +
                                office_document + R"(" Target="xl/workbook.xml"/>)")}),
       "Name=Ann\n"},
      {"no package relationships", usual, "Name=Bo\n"},
      {"package relationships without an office document",
       with(usual, {package(R"(<Relationship Id="a" Type="other" Target="w/book.xml"/>)")}),
       "Name=Bo\n"},
      {"empty package relationships", with(usual, {Part{"_rels/.rels", ""}}), "Name=Bo\n"},
      {"broken package relationships", with(usual, {Part{"_rels/.rels", "<Relationships>"}}),
       "Could not read {path}: its part _rels/.rels is not well-formed XML (no element found at "
       "line 1, column 16)."},
      {"a workbook above the package's root", with(usual, {names_workbook("../xl/workbook.xml")}),
       "Could not read {path}: there is no item named '../xl/workbook.xml' in the archive."},
      {"a sheet above the package's root",
       with({{"w/book.xml", workbook_xml()},
             {"w/_rels/book.xml.rels",
              relationships_xml(R"(<Relationship Id="rId1" Target="../../s.xml"/>)")},
             {"s.xml", sheet}},
            {names_workbook("w/book.xml")}),
       "Could not read {path}: there is no item named 'w/../../s.xml' in the archive."},
      {"a workbook that is not there", with(usual, {names_workbook("w/missing.xml")}),
       "Could not read {path}: there is no item named 'w/missing.xml' in the archive."},
      {"a workbook without its relationships",
       with({{"w/book.xml", workbook_xml()}, {"w/sheets/s.xml", sheet}},
            {names_workbook("w/book.xml")}),
       "Could not read {path}: there is no item named 'w/_rels/book.xml.rels' in the archive."},
      {"package relationships past the bound of a small part",
       with(usual, {Part{"_rels/.rels", std::string((64 << 20) + 1, ' '), ZIP_CM_STORE}}),
       "Could not read {path}: its part _rels/.rels unpacks to more than 64 MiB, more than this "
       "reader accepts."},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    const std::string path = write_zip(folder, "book.xlsx", c.parts);
    std::string expected = c.outcome;
    // The path is known only once the file has been written into the temporary folder, so the
    // expected text carries a placeholder of 6 characters until now. Outcomes that are tables have
    // none and stay as they are.
    if (const auto at = expected.find("{path}"); at != std::string::npos) {
      expected.replace(at, 6, path);
    }
    std::string outcome;
    try {
      outcome = describe(read_xlsx_first_sheet(path));
    } catch (const Error& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, expected) << c.name;
  }
}

TEST(ReadXlsxFirstSheet, ReportsMissingPartsAndStrictWorkbooks) {
  TempFolder folder;
  Book book;
  // A sheet with one empty row reads without error, so a failure below comes from the part that
  // was changed, not from the sheet.
  book.sheet = sheet_xml("<row/>");
  Book strict = book;
  strict.workbook = workbook_xml(R"(<sheet name="S" sheetId="1" r:id="rId1"/>)",
                                 "http://purl.oclc.org/ooxml/spreadsheetml/main");
  EXPECT_EQ(error_message([&] { read_xlsx_first_sheet(write_book(folder, strict)); }),
            "Workbook does not contain any sheets.");

  Book no_workbook = book;
  no_workbook.workbook.reset();
  // The later books are written under the same name, so each must be read before the next one is
  // written, as is done here.
  std::string path = write_book(folder, no_workbook);
  EXPECT_EQ(
      error_message([&] { read_xlsx_first_sheet(path); }),
      "Could not read " + path + ": there is no item named 'xl/workbook.xml' in the archive.");
  Book no_relationships = book;
  no_relationships.relationships.reset();
  path = write_book(folder, no_relationships);
  EXPECT_EQ(error_message([&] { read_xlsx_first_sheet(path); }),
            "Could not read " + path +
                ": there is no item named 'xl/_rels/workbook.xml.rels' in the archive.");
  Book no_sheet = book;
  // The relationship still names sheet1.xml. The sheet is in the archive, just not where the
  // relationship points, and the reader does not go looking for it.
  no_sheet.sheet_name = "xl/worksheets/other.xml";
  path = write_book(folder, no_sheet);
  EXPECT_EQ(error_message([&] { read_xlsx_first_sheet(path); }),
            "Could not read " + path +
                ": there is no item named 'xl/worksheets/sheet1.xml' in the archive.");
}

TEST(ReadXlsxFirstSheet, ReportsFilesThatAreNoWorkbookArchive) {
  TempFolder folder;
  const std::string text = folder.write("text.xlsx", "Name,Zip\nAnn,97201\n");
  EXPECT_EQ(error_message([&] { read_xlsx_first_sheet(text); }),
            "Could not read " + text + ": Not a zip archive.");
  const std::string empty = folder.write("empty.xlsx", "");
  // Only the presence of a message is checked for a file of zero bytes; its wording is left open.
  EXPECT_NE(error_message([&] { read_xlsx_first_sheet(empty); }), "");

  // Password-protected workbooks and legacy .xls files are compound files, not ZIP archives.
  const std::string compound =
      folder.write("protected.xlsx",
                   std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'));
  EXPECT_EQ(error_message([&] { read_xlsx_first_sheet(compound); }),
            "Could not read " + compound +
                ": it is not an .xlsx workbook but a password-protected workbook or an older .xls "
                "file; save it as an .xlsx workbook without a password and try again.");

  // An archive whose first bytes are right but whose directory is cut off.
  Book book;
  book.sheet = sheet_xml("<row/>");
  const std::string whole = write_book(folder, book);
  // A ZIP archive keeps its directory at the end, so the first half of the file starts like an
  // archive but cannot be opened as one.
  const std::string cut = folder.write("cut.xlsx", [&] {
    std::ifstream in(whole, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.substr(0, bytes.size() / 2);
  }());
  // `rfind` with position 0 can match at the very start alone, so this tests that the message
  // begins with the given text and leaves the reason open.
  EXPECT_EQ(error_message([&] { read_xlsx_first_sheet(cut); }).rfind("Could not read " + cut, 0),
            0u);
}

// Damaged data never reads as a table: a part whose bytes changed but still make XML fails its
// checksum once read to the end, and damaged compressed data fails to unpack or to parse.
TEST(ReadXlsxFirstSheet, ReportsAPartWhoseDataIsDamaged) {
  TempFolder folder;
  const auto bytes_of = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  Book book;
  book.sheet = sheet_xml(repeat(R"(<row><c t="inlineStr"><is><t>Ann Lee</t></is></c></row>)", 50));
  // Stored, the sheet's text stands in the file as it is, so a letter can be found and changed.
  // Deflated, the search below would not find it.
  book.sheet_method = ZIP_CM_STORE;
  std::string path = write_book(folder, book);
  std::string bytes = bytes_of(path);
  // The last match lies in the sheet's data. "Bnn Lee" is as long as before and still makes
  // well-formed XML, so the checksum is the one thing that can notice the change.
  bytes[bytes.rfind("Ann Lee")] = 'B';
  folder.write("book.xlsx", bytes);
  EXPECT_EQ(error_message([&] { read_xlsx_first_sheet(path); }),
            "Could not read " + path +
                ": could not unpack its part xl/worksheets/sheet1.xml (CRC error).");

  book.sheet_method = ZIP_CM_DEFLATE;
  path = write_book(folder, book);
  bytes = bytes_of(path);
  // The sheet's data follows its name in its local header (written without extra fields).
  const std::size_t data = bytes.find("xl/worksheets/sheet1.xml") + 24;
  // 24 is the length of the part's name, so `data` is the first packed byte. Eight bytes from the
  // ninth on are inverted. What fails first, unpacking or parsing, depends on the data, so only
  // the start of the message is checked below.
  for (std::size_t i = data + 8; i < data + 16; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  folder.write("book.xlsx", bytes);
  EXPECT_EQ(error_message([&] { read_xlsx_first_sheet(path); }).rfind("Could not read " + path, 0),
            0u);

  // Compressed data that ends before its stream does (its sizes say half of it) fails its
  // checksum too, as any other loss of data does.
  path = write_book(folder, book);
  bytes = bytes_of(path);
  // Works on a copy through `memcpy` because the field need not be aligned in the string. The
  // number is taken in the host's byte order, so this expects a little-endian machine, as ZIP
  // sizes are little-endian. A failed ASSERT leaves just this lambda, not the test.
  const auto set_half_size = [&](std::size_t field) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + field, 4);
    ASSERT_GT(size, 16u);
    size /= 2;
    std::memcpy(bytes.data() + field, &size, 4);
  };
  const std::string name = "xl/worksheets/sheet1.xml";
  // The name's first occurrence is in the sheet's local header, behind 30 fixed bytes; its last is
  // in the central directory, behind 46. The signature checks make sure of both before a byte is
  // changed.
  const std::size_t local = bytes.find(name) - 30;
  ASSERT_EQ(bytes.compare(local, 4, "PK\x03\x04"), 0);
  const std::size_t central = bytes.rfind(name) - 46;
  ASSERT_EQ(bytes.compare(central, 4, "PK\x01\x02"), 0);
  // The packed size is stored twice, 18 bytes into the local header and 20 bytes into the
  // directory entry. Both are halved the same way, so the two agree and the loss can be noticed
  // only from the data.
  set_half_size(local + 18);
  set_half_size(central + 20);
  folder.write("book.xlsx", bytes);
  EXPECT_EQ(error_message([&] { read_xlsx_first_sheet(path); }),
            "Could not read " + path +
                ": could not unpack its part xl/worksheets/sheet1.xml (CRC error).");
}

TEST(ReadXlsxFirstSheet, ReportsBrokenXmlWithItsPartAndPlace) {
  TempFolder folder;
  Book book;
  // The column in the message can be counted: 88 bytes up to the end of `<sheetData>`, 12 for
  // `<row><c><v>1`, 2 for "</", and the wrong name starts at the next one, 103.
  book.sheet = sheet_xml("<row><c><v>1</c></row>");
  const std::string path = write_book(folder, book);
  EXPECT_EQ(error_message([&] { read_xlsx_first_sheet(path); }),
            "Could not read " + path +
                ": its part xl/worksheets/sheet1.xml is not well-formed XML (mismatched tag at "
                "line 1, column 103).");
}

TEST(ReadXlsxFirstSheet, RefusesDocumentTypesAndDeepNesting) {
  TempFolder folder;
  // Expanded, `&b;` would stand for "ha" four times over. The declaration itself is refused, so it
  // never comes to that, and the sheet behind it can be otherwise valid.
  const std::string laughs =
      R"(<?xml version="1.0"?><!DOCTYPE worksheet [<!ENTITY a "ha"><!ENTITY b "&a;&a;&a;&a;">]>)";
  Book book;
  book.sheet = laughs + sheet_xml("<row><c><v>&b;</v></c></row>");
  std::string path = write_book(folder, book);
  EXPECT_EQ(error_message([&] { read_xlsx_first_sheet(path); }),
            "Could not read " + path +
                ": its part xl/worksheets/sheet1.xml declares a document type, which no workbook "
                "part does.");
  book.sheet = sheet_xml("<row/>");
  // The same rule in one of the small parts, which are read by the other parser, and for a
  // declaration that points to an outside file instead of holding entities.
  book.workbook = R"(<!DOCTYPE workbook SYSTEM "http://example.com/x.dtd">)" + workbook_xml();
  path = write_book(folder, book);
  EXPECT_NE(error_message([&] {
              read_xlsx_first_sheet(path);
            }).find("its part xl/workbook.xml declares a document type"),
            std::string::npos);

  Book deep;
  std::string nested;
  // The new elements sit under `worksheet`, `sheetData`, `row` and `c`, four levels already. The
  // 253rd `<x>` is therefore the first at depth 257, and the reading ends there.
  for (std::size_t i = 0; i < MAX_XML_DEPTH; ++i) nested += "<x>";
  deep.sheet = sheet_xml("<row><c>" + nested + "</c></row>");  // unbalanced: never reached
  path = write_book(folder, deep);
  EXPECT_EQ(error_message([&] { read_xlsx_first_sheet(path); }),
            "Could not read " + path +
                ": its part xl/worksheets/sheet1.xml nests elements more than 256 deep, which no "
                "workbook does.");
}

TEST(ReadXlsxFirstSheet, BoundsFarAwayCellsByTheFormatsLastColumn) {
  TempFolder folder;
  Book book;
  // XFD is column 16384, index 16383, so it is still a valid header and the header row has its
  // largest size. Of the data cells, the one in XFD lands under "Last"; the one with the long run
  // of Z has a saturated index right of every header and is dropped without an error.
  book.sheet = sheet_xml(R"(<row><c r="A1" t="inlineStr"><is><t>Name</t></is></c>)"
                         R"(<c r="XFD1" t="inlineStr"><is><t>Last</t></is></c></row>)"
                         R"(<row><c r="A2"><v>x</v></c><c r="XFD1048576"><v>y</v></c>)"
                         R"(<c r="ZZZZZZZZZZZZ2"><v>z</v></c></row>)");
  const Table table = read_xlsx_first_sheet(write_book(folder, book));
  ASSERT_EQ(table.header_list().size(), MAX_HEADER_COLUMNS);
  EXPECT_EQ(table.header_list()[1], "Column 2");
  EXPECT_EQ(table.header_list().back(), "Last");
  EXPECT_EQ(table.row(0)[0], "x");
  EXPECT_EQ(table.row(0)[MAX_HEADER_COLUMNS - 1], "y");

  // XFE is index 16384, the first one too far. In the header row that is an error, unlike in a
  // data row, because the table gets a column for each position up to the last header. The second
  // reference would slip through if its index wrapped around instead of saturating.
  for (const std::string_view header_row : {R"(<row><c r="XFE1"><v>1</v></c></row>)",
                                            R"(<row><c r="ZZZZZZZZZZZZ1"><v>1</v></c></row>)"}) {
    book.sheet = sheet_xml(header_row);
    const std::string path = write_book(folder, book);
    EXPECT_EQ(error_message([&] { read_xlsx_first_sheet(path); }),
              "Could not read " + path +
                  ": its first row reaches past column 16384, the last a worksheet can hold.");
  }
}

TEST(ReadXlsxFirstSheet, RefusesAPartThatInflatesBeyondAnyRealRatio) {
  TempFolder folder;
  Book book;
  // White space packs about a thousand times; no worksheet of real cells comes near.
  book.sheet = sheet_xml("<row/>" + std::string(RATIO_CHECK_FLOOR + (1 << 20), ' '));
  // The sheet has to be deflated, as it is by default. Stored, its ratio would be 1 and the white
  // space would pass as harmless content between rows.
  const std::string path = write_book(folder, book);
  EXPECT_EQ(error_message([&] { read_xlsx_first_sheet(path); }),
            "Could not read " + path +
                ": its part xl/worksheets/sheet1.xml unpacks to more than 250 times its packed "
                "size, which no real workbook does.");
  // Below the floor, the ratio is not looked at.
  book.sheet = sheet_xml("<row/>" + std::string(RATIO_CHECK_FLOOR / 2, ' '));
  EXPECT_TRUE(read_xlsx_first_sheet(write_book(folder, book)).empty());
}

TEST(ReadXlsxFirstSheet, ReportsAnEncryptedPartInTheArchivesWords) {
  if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1)) GTEST_SKIP() << "no AES in libzip";
  TempFolder folder;
  // The archive is built by hand because `write_zip` cannot encrypt. It holds just the workbook,
  // which is enough: the reader fails on that part before it asks for another.
  const std::string path = folder.path("locked.xlsx");
  const std::string workbook = workbook_xml();
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  zip_source_t* source = zip_source_buffer(archive, workbook.data(), workbook.size(), 0);
  const zip_int64_t index = zip_file_add(archive, "xl/workbook.xml", source, 0);
  // This takes effect when the archive is closed, which is also when `workbook` is read, so the
  // string has to live until then.
  zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "secret");
  ASSERT_EQ(zip_close(archive), 0);
  EXPECT_EQ(error_message([&] { read_xlsx_first_sheet(path); }),
            "Could not read " + path +
                ": could not unpack its part xl/workbook.xml (No password provided).");
}

// Workbooks no spreadsheet program writes, shaped to cost the most memory per byte: each ends with
// a table or one Error within the readers' memory bound, taken on the unpacked parts, never out of
// memory.
// A workbook read in pieces on several threads gives the table, or the error, that one thread
// gives: rows assembled on the threads as well as rows taken cell by cell, the header row and
// the rows above it, and the bounds on shared texts tripped inside a piece.
TEST(ReadXlsxFirstSheet, GivesTheSameTableOrErrorOnAnyNumberOfThreads) {
  std::string rows;
  // The numbers start at 4 because the headers carry number 3. Cell B stands before cell A, every
  // 7th row has a shared string, every 11th a cell far right of the headers, and every 13th is
  // followed by a blank row and an empty one without numbers. Pieces thus start among rows of
  // quite different kinds.
  for (int i = 4; i < 400; ++i) {
    const std::string n = std::to_string(i);
    rows += "<row r=\"" + n + "\"><c r=\"B" + n + "\" t=\"inlineStr\"><is><t> Ann " + n +
            " </t></is></c><c r=\"A" + n + "\"><v>" + n + "</v></c>" +
            (i % 7 == 0 ? "<c r=\"D" + n + "\" t=\"s\"><v>1</v></c>" : "") +
            (i % 11 == 0 ? "<c r=\"Z" + n + "\"><v>far</v></c>" : "") + "</row>" +
            (i % 13 == 0 ? "<row><c t=\"inlineStr\"><is><t> \u00a0</t></is></c></row><row/>" : "");
  }
  const std::string title = R"(<row r="1"><c t="inlineStr"><is><t>Clients</t></is></c></row>)";
  // "Id" stands over columns A and C, so columns and keys do not match one to one in any row built
  // from these headers.
  const std::string headers =
      R"(<row r="3"><c t="inlineStr"><is><t>Id</t></is></c><c t="inlineStr"><is><t>Name</t>)"
      R"(</is></c><c t="inlineStr"><is><t>Id</t></is></c><c><v>Note</v></c></row>)";
  struct Case {
    const char* label;
    std::string sheet;
    std::optional<std::string> shared_strings;
    // Counted in sheet row numbers. The value 1 takes the first row there is, whatever number it
    // carries, so the headers numbered 3 also serve the cases without a title row.
    std::size_t header_row = 3;
  };
  // In the last case 3,000 rows of 15,000 bytes make 45 million. The bound is 33,554,432 plus 8
  // times the 15,000 bytes of shared text and 32 bytes of worksheet per row, about 34.4 million at
  // the end, so it trips after some 2,280 rows. Cut into small pieces, that cell lies inside a
  // piece far from the start, and it must be the same failure.
  const std::vector<Case> cases = {
      {"rows under a title", sheet_xml(title + headers + rows),
       shared_strings_xml("<si><t>zero</t></si><si><t>one</t></si>")},
      {"the header in the first row", sheet_xml(headers + rows),
       shared_strings_xml("<si><t>zero</t></si><si><t>one</t></si>"), 1},
      {"a header row past the last column",
       sheet_xml(title + R"(<row r="3"><c r="XFE3"><v>1</v></c></row>)" + rows),
       {}},
      {"broken XML late", sheet_xml(title + headers + rows + "<row><c><v>1</c></row>" + rows), {}},
      {"a shared text repeated past the bound",
       sheet_xml(headers + repeat(R"(<row><c t="s"><v>0</v></c></row>)", 3000)),
       shared_strings_xml("<si><t>" + std::string(15000, 'x') + "</t></si>"), 1},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    Book book;
    book.sheet = c.sheet;
    book.shared_strings = c.shared_strings;
    const std::string path = write_book(folder, book);
    // Turns a table and an error into comparable text, the error with a prefix of its own.
    // SIZE_MAX as the row limit means that no row is held back.
    const auto outcome = [&](std::size_t threads, std::size_t piece_bytes) {
      try {
        Progress unreported;
        return describe(read_xlsx_first_sheet(path, unreported, ProgressStage::reading_clients,
                                              c.header_row, SIZE_MAX, threads, piece_bytes));
      } catch (const Error& error) {
        return std::string("Error: ") + error.what();
      }
    };
    const std::string one = outcome(1, ROWS_PIECE_BYTES);
    // The label decides whether a case should fail: it does when it contains "past" or starts with
    // "broken". A new case has to be worded accordingly.
    const bool fails = std::string_view(c.label).find("past") != std::string_view::npos ||
                       std::string_view(c.label).starts_with("broken");
    EXPECT_EQ(one.starts_with("Error: "), fails) << c.label << ": " << one.substr(0, 200);
    for (const std::size_t threads : {2, 5}) {
      for (const std::size_t piece_bytes : {97, 4000}) {
        EXPECT_EQ(outcome(threads, piece_bytes), one)
            << c.label << ", " << threads << " threads, pieces of " << piece_bytes;
      }
    }
  }
}

TEST(ReadXlsxFirstSheet, KeepsMemoryInProportionToTheUnpackedParts) {
  // The test works by limiting the address space, and a sanitizer reserves far more of it than the
  // limits used here.
  if (!test_support::ADDRESS_SPACE_LIMIT_WORKS)
    GTEST_SKIP() << "no address-space limit under a sanitizer";
  constexpr std::size_t ROWS = 200000;
  // A single header in the last column gives the table 16,384 columns. With 200,000 rows that
  // makes about 3.3 billion positions, so memory stays within the limit only if empty cells take
  // none.
  const std::string last_column_header = R"(<row><c r="XFD1"><v>h</v></c></row>)";
  // The repeated texts lie around the bound of 32 MiB plus 8 times the bytes read. One of 10 MiB
  // raises it to about 112 MiB, so the twelfth repetition (120 MiB) trips it. For the 30,000 byte
  // text, 1,110 cells make 33.3 million, under the allowance alone, while 1,200 make 36 million
  // against about 34.1 million. In the exponent case, the four characters 1E79 become 80; the
  // sheet is stored, so its unpack ratio is 1.
  struct Case {
    const char* name;
    std::string sheet;
    std::optional<std::string> shared_strings;
    std::string outcome;  // "" for a table
    zip_int32_t sheet_method = ZIP_CM_DEFLATE;
  } cases[] = {
      {"a header in the last column, then rows of one cell",
       sheet_xml(last_column_header + repeat("<row><c><v>1</v></c></row>", ROWS)),
       {},
       ""},
      {"a cell in the last column of every row, down to the last row",
       sheet_xml(last_column_header + repeat(R"(<row><c r="XFD2"><v>1</v></c></row>)", ROWS) +
                 R"(<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>)"),
       {},
       ""},
      {"cells that repeat one long shared string",
       sheet_xml(R"(<row><c><v>h</v></c></row>)" +
                 repeat(R"(<row><c t="s"><v>0</v></c></row>)", 100000)),
       shared_strings_xml("<si><t>" + std::string(10 << 20, 'x') + "</t></si>"),
       "Error: Could not read {path}: its cells repeat shared texts to more than 8 times the size "
       "of the worksheet, which no real workbook does."},
      {"numbers in exponent form, each the longest plain text it can give",
       sheet_xml("<row>" + repeat("<c><v>h</v></c>", 1000) + "</row>" +
                 repeat("<row>" + repeat("<c><v>1E79</v></c>", 1000) + "</row>", 1000)),
       {},
       "",
       ZIP_CM_STORE},
      {"one text of 30,000 characters in 700 cells of a small workbook",
       sheet_xml(R"(<row><c><v>h</v></c></row>)" +
                 repeat(R"(<row><c t="s"><v>0</v></c></row>)", 700)),
       shared_strings_xml("<si><t>" + repeat("Lorem ipsum ", 2500) + "</t></si>"), ""},
      {"the same text in 1,110 cells, the most that a small workbook may keep",
       sheet_xml(R"(<row><c><v>h</v></c></row>)" +
                 repeat(R"(<row><c t="s"><v>0</v></c></row>)", 1110)),
       shared_strings_xml("<si><t>" + repeat("Lorem ipsum ", 2500) + "</t></si>"), ""},
      {"the same text in 1,200 cells, past what the memory bound grants any small workbook",
       sheet_xml(R"(<row><c><v>h</v></c></row>)" +
                 repeat(R"(<row><c t="s"><v>0</v></c></row>)", 1200)),
       shared_strings_xml("<si><t>" + repeat("Lorem ipsum ", 2500) + "</t></si>"),
       "Error: Could not read {path}: its cells repeat shared texts to more than 8 times the size "
       "of the worksheet, which no real workbook does."},
      {"many empty shared strings", sheet_xml(R"(<row><c><v>h</v></c></row>)"),
       shared_strings_xml(repeat("<si/>", 3000000)), ""},
      {"a cell with a great many namespace declarations",
       sheet_xml(R"(<row><c><v>h</v></c></row><row><c )" +
                 [] {
                   std::string declarations;
                   for (int i = 0; i < 200000; ++i) {
                     // Each prefix is different, since declaring one twice on the same element
                     // would not be well-formed XML. They sit on a single start tag, so neither
                     // the depth limit nor the bound on cell text has a say here.
                     declarations +=
                         "xmlns:p" + std::to_string(i) + "=\"u" + std::to_string(i) + "\" ";
                   }
                   return declarations;
                 }() +
                 "><v>1</v></c></row>"),
       {},
       ""},
      {"a worksheet of white space",
       sheet_xml("<row/>" + std::string(RATIO_CHECK_FLOOR + (1 << 20), ' ')),
       {},
       "Error: Could not read {path}: its part xl/worksheets/sheet1.xml unpacks to more than 250 "
       "times its packed size, which no real workbook does."},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    Book book;
    book.sheet = c.sheet;
    book.shared_strings = c.shared_strings;
    book.sheet_method = c.sheet_method;
    const std::string path = write_book(folder, book);
    std::string expected = c.outcome;
    if (const auto at = expected.find("{path}"); at != std::string::npos) {
      expected.replace(at, 6, path);
    }
    // Counts the bytes of the parts before packing, so the limit does not shrink with a sheet that
    // packs well. The workbook and the relationships are read without a check, which holds as long
    // as no case removes them.
    const std::size_t unpacked = book.sheet.size() + book.workbook->size() +
                                 book.relationships->size() +
                                 book.shared_strings.value_or("").size();
    const std::size_t limit =
        test_support::MEMORY_PER_INPUT_BYTE * unpacked + test_support::MEMORY_ALLOWANCE;
    // The whole reading, including giving back the table, runs under the limit. A table is
    // reported as "", so a case that runs out of memory cannot look like a success.
    EXPECT_EQ(test_support::outcome_with_memory_limit(limit, [&] { read_xlsx_first_sheet(path); }),
              expected)
        << c.name;
  }
}

// A part unpacked on a second thread ahead of its reader: the reader gets the same bytes in
// the same call sizes, and a damaged part or one past its bound fails at the same call with the
// same message, as when it is unpacked as it is read.
TEST(XlsxArchive, ReadingAheadGivesTheSameBytesAndFailuresAtTheSameCalls) {
  TempFolder folder;
  std::string text;
  // A fixed starting value makes the same text in each run, and the unsigned arithmetic wraps by
  // definition. The changing numbers keep the part from packing down to almost nothing, which
  // leaves enough packed bytes to damage in the middle.
  std::uint32_t state = 12345;
  while (text.size() < (3u << 20)) {
    state = state * 1103515245u + 12345u;
    text += "<c r=\"A" + std::to_string(state % 100000) + "\"><v>" + std::to_string(state >> 7) +
            "</v></c>";
  }
  // The order of the three parts matters for the damage below, which takes a part to reach from
  // its own name to the next occurrence of another name.
  const std::string path =
      write_zip(folder, "parts.zip",
                {{"whole.xml", text}, {"wrong_crc.xml", text}, {"broken_stream.xml", text}});
  // Damage two parts' packed bytes half way through: a few bits (the part unpacks to other
  // bytes, whose CRC is wrong) and a long run (the Deflate data itself goes wrong).
  {
    std::string bytes;
    {
      // This stream has a block of its own so that it is closed before the same file is truncated
      // and written further down.
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Finds the first occurrence of `name`, in the part's local header, and flips bits in `run`
    // bytes half way to `next`. The file keeps its length, so the archive's directory still fits
    // and the parts can be opened.
    const auto damage = [&](const std::string& name, const std::string& next, std::size_t run,
                            int mask) {
      const std::size_t begin = bytes.find(name);
      // Without a match, `begin + name.size()` would wrap around to a small offset and the search
      // could find something unrelated; this way `end` is missing as well and the check below
      // stops.
      const std::size_t end =
          begin == std::string::npos ? begin : bytes.find(next, begin + name.size());
      ASSERT_NE(end, std::string::npos) << name;
      const std::size_t middle = begin + (end - begin) / 2;
      ASSERT_LE(middle + run, bytes.size()) << name;
      for (std::size_t i = middle; i < middle + run; ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ mask);
      }
    };
    damage("wrong_crc.xml", "broken_stream.xml", 64, 0x5A);
    // This is the last part of the archive, so the next "whole.xml" after it is the entry in the
    // central directory, behind the packed data. That works because whole.xml itself was written
    // first and is not found again in between.
    damage("broken_stream.xml", "whole.xml", 4096, 0xFF);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  // The size of each call is recorded, not just the bytes: a parser sees the part in these
  // portions, so the same bytes cut differently could move the point at which a damaged part
  // fails.
  struct Outcome {
    std::vector<std::size_t> sizes;
    std::string bytes;
    std::string failure;
    bool operator==(const Outcome&) const = default;
  };
  const auto read_all = [&](const std::string& name, std::uint64_t limit, bool ahead) {
    // Lives outside the `try`, so the calls that succeeded before a failure are kept and compared
    // along with the message.
    Outcome outcome;
    std::string buffer(7001, '\0');
    try {
      // Declared before the part and therefore destroyed after it.
      const XlsxArchive archive(path);
      XmlPart part = archive.part(name, limit, ahead);
      while (true) {
        const std::size_t got = part.read(buffer.data(), buffer.size());
        outcome.sizes.push_back(got);
        outcome.bytes.append(buffer.data(), got);
        // The closing call that returns 0 is recorded too, so both ways of reading have to end the
        // part after the same number of calls.
        if (got == 0) break;
      }
    } catch (const Error& e) {
      outcome.failure = e.what();
    }
    return outcome;
  };
  struct Case {
    const char* name;
    std::uint64_t limit;
    bool fails;
  };
  // The second case sets the bound 5,000 bytes below 3 MiB, while the text is at least 3 MiB long.
  // The part itself is sound, and the reading fails near its end because of the bound alone.
  for (const Case& c : {Case{"whole.xml", std::uint64_t{1} << 30, false},
                        Case{"whole.xml", (3u << 20) - 5000, true},
                        Case{"wrong_crc.xml", std::uint64_t{1} << 30, true},
                        Case{"broken_stream.xml", std::uint64_t{1} << 30, true}}) {
    const Outcome as_read = read_all(c.name, c.limit, false);
    const Outcome ahead = read_all(c.name, c.limit, true);
    // The message lists sizes instead of the bytes, which run to megabytes. The last call's size
    // helps to see whether the two readings parted at the end or earlier.
    EXPECT_TRUE(ahead == as_read) << c.name << ": " << ahead.failure << " / " << as_read.failure
                                  << ", " << ahead.sizes.size() << " / " << as_read.sizes.size()
                                  << " calls; " << ahead.bytes.size() << " / "
                                  << as_read.bytes.size() << " bytes, last "
                                  << (ahead.sizes.empty() ? 0 : ahead.sizes.back()) << " / "
                                  << (as_read.sizes.empty() ? 0 : as_read.sizes.back());
    EXPECT_EQ(!as_read.failure.empty(), c.fails) << c.name << ": " << as_read.failure;
    if (!c.fails) {
      // Checked for one of the two readings only, as the comparison above has already shown that
      // they are equal.
      EXPECT_EQ(as_read.bytes, text);
    }
  }
}

// The header row of a worksheet is the number its rows carry, as a spreadsheet program shows
// them, so that rows the file leaves out (blank rows between title and headers) still count; a
// row without a number follows the one before.
TEST(XlsxHeaderRow, CountsTheRowsByTheirOwnNumbers) {
  TempFolder folder;
  Book book;
  // The rows carry the numbers 1, 3, 5 and 6, and the last one has none, so it counts as 7.
  book.sheet = sheet_xml(
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Client list</t></is></c></row>"
      "<row r=\"3\"><c r=\"B3\" t=\"inlineStr\"><is><t>as of today</t></is></c></row>"
      "<row r=\"5\"><c r=\"A5\" t=\"inlineStr\"><is><t>Name</t></is></c>"
      "<c r=\"B5\" t=\"inlineStr\"><is><t>Zip</t></is></c></row>"
      "<row r=\"6\"><c r=\"A6\" t=\"inlineStr\"><is><t>Ann</t></is></c>"
      "<c r=\"B6\"><v>97201</v></c></row>"
      "<row><c t=\"inlineStr\"><is><t>Bo</t></is></c><c><v>97202</v></c></row>");
  const std::string path = write_book(folder, book);
  // With 4, which no row carries, the next row after it, 5, gives the headers. With 1, the title
  // is the only header: B3 lies right of it and leaves an empty cell, and the later rows keep just
  // their column A. The number after "@" is `header_row` plus one in these cases, 6, 5 and 2, also
  // where the first data row carries another number in the file.
  const struct {
    std::string what;
    std::size_t header_row;
    std::string table;  // `describe`, then the first row's number
  } cases[] = {
      {"by the rows' own numbers", 5, "Name=Ann|Zip=97201\nName=Bo|Zip=97202\n@6"},
      {"a row the file leaves out: the next row gives the headers", 4,
       "Name=Ann|Zip=97201\nName=Bo|Zip=97202\n@5"},
      {"the first row, whatever its number, as without the option", 1,
       "Client list=\nClient list=Name\nClient list=Ann\nClient list=Bo\n@2"},
      {"past the last row", 9, "@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Progress unreported;
    const Table table =
        read_xlsx_first_sheet(path, unreported, ProgressStage::reading_clients, c.header_row);
    std::string shown = describe(table) + "@";
    // `row(0)` needs a row, so the number is left out for an empty table and "@" stands alone.
    if (!table.empty()) shown += std::to_string(table.row(0).source_row_number());
    EXPECT_EQ(shown, c.table);
    // The same reading stopped after one row. The limit counts data rows, not the title and header
    // rows before them, so one row is expected wherever the full table has any.
    const Table head =
        read_xlsx_first_sheet(path, unreported, ProgressStage::reading_clients, c.header_row, 1);
    EXPECT_EQ(head.size(), std::min<std::size_t>(table.size(), 1));
  }
}

}  // namespace
}  // namespace ledgerloom
