/*
 * Runs the same XML text through expat and through the scanner, once as a worksheet and once as
 * shared strings, and requires the same outcome: a success flag, a list of events as strings and
 * an error message. Most tests go through expect_same_as_expat, which takes expat's outcome as the
 * expected one and repeats the scanner run with input pieces of several sizes. The inputs are a
 * table of small documents, parts from fixture workbooks, generated sheets and output of
 * sheet_xml. Since two readers can fail alike, tests also pin absolute results such as a required
 * success, literal events or a literal message. The namespace test calls XmlScanner directly and
 * reads its state after each event.
 */
#include "engine/tables/xml_scanner.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/testing/test_support.h"
#include "engine/testing/xml_differential.h"
#include "engine/workbook/sheet_xml.h"

namespace ledgerloom {
namespace {

using namespace std::literals;
using test_support::error_message;
using test_support::PartOutcome;
using test_support::sheet_outcome;
using test_support::strings_outcome;

// generated_sheet binds this text both as the default namespace and to the prefix x, so c and x:c
// there name the same element.
constexpr std::string_view MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Pieces small enough to split every token somewhere, and one piece for the whole part.
constexpr std::size_t CHUNKS[] = {1, 7, 64, 1 << 16};
// For inputs of hundreds of kilobytes, where the tiny pieces of CHUNKS would mean a read for each
// few bytes. Pieces of 333 still cut tokens at shifting offsets.
constexpr std::size_t LARGE_CHUNKS[] = {333, 1 << 16};

// The scanner must read `xml` as the reference parser does, as a worksheet and as shared
// strings, in pieces of every size: the same cells or strings, or the same error message.
void expect_same_as_expat(std::string_view xml, std::span<const std::size_t> chunks = CHUNKS) {
  // Expat runs once per kind of part, outside the loop, because its outcome is the fixed
  // expectation for each piece size.
  const PartOutcome sheet = sheet_outcome(xml, /*with_expat=*/true, 1 << 16);
  const PartOutcome strings = strings_outcome(xml, /*with_expat=*/true, 1 << 16);
  for (const std::size_t chunk : chunks) {
    // Both kinds read the same text whatever its root element is, so a worksheet is also fed to
    // the shared strings reader. The two kinds differ on a part without any element, which is an
    // error only for the worksheet.
    const PartOutcome scanned_sheet = sheet_outcome(xml, /*with_expat=*/false, chunk);
    const PartOutcome scanned_strings = strings_outcome(xml, /*with_expat=*/false, chunk);
    // Prints the scanner's own error, which tells why it refused a text that expat accepts. The
    // checks are EXPECT, not ASSERT, so one failing piece size does not hide the results of the
    // others.
    EXPECT_EQ(scanned_sheet.ok, sheet.ok) << "pieces of " << chunk << ": " << scanned_sheet.error;
    EXPECT_EQ(scanned_sheet.events, sheet.events) << "pieces of " << chunk;
    EXPECT_EQ(scanned_sheet.error, sheet.error) << "pieces of " << chunk;
    EXPECT_EQ(scanned_strings.ok, strings.ok) << "pieces of " << chunk;
    EXPECT_EQ(scanned_strings.events, strings.events) << "pieces of " << chunk;
    EXPECT_EQ(scanned_strings.error, strings.error) << "pieces of " << chunk;
  }
}

// Two literals in the table are split on purpose. In "\x00" "a" the split ends the hex escape,
// which would otherwise take the a as another digit and give the single byte 0x0A. In "?" "?>" it
// keeps the three characters from being read as a trigraph where trigraphs are enabled. Joining
// the halves would change the tested bytes.
TEST(XmlScanner, AcceptsAndRefusesWhatTheReferenceParserDoes) {
  // Each document, and whether it is a well-formed worksheet part. Shared strings accept a part
  // without any element as well.
  struct Case {
    // The sv suffix on the literals keeps their full length, zero bytes included. "<a>\x00</a>"sv
    // has 8 bytes, while the same literal taken as a C string would end after "<a>". A new row
    // with a zero byte needs the suffix too.
    std::string_view xml;
    // The verdict on the part as a worksheet, whatever its encoding: the UTF-16 documents near the
    // end of the table are true although the scanner does not read them itself.
    bool well_formed;
  } const cases[] = {
      {""sv, false},
      {" "sv, false},
      {"\n\r\n"sv, false},
      {"<"sv, false},
      {"<a"sv, false},
      {"<a>"sv, false},
      {"<a/>"sv, true},
      {"<a></a>"sv, true},
      {"<a></b>"sv, false},
      {"x<a/>"sv, false},
      {"<a/>x"sv, false},
      {"<a/><b/>"sv, false},
      {"<a/>  <!-- c --> <?pi x?>"sv, true},
      {"<?xml version=\"1.0\"?><a/>"sv, true},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<a/>"sv, true},
      {" <?xml version=\"1.0\"?><a/>"sv, false},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"sv, true},
      {"<?xml version='1.0' encoding='UtF-8' ?><a/>"sv, true},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>"sv, true},
      {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>\xe9</a>"sv, false},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>"sv, false},
      {"<?xml version=\"1.0\" encoding=\"latin1\"?><a/>"sv, false},
      {"<?xml?><a/>"sv, false},
      {"<?xml version=\"1.0\" standalone=\"maybe\"?><a/>"sv, false},
      {"<?xml encoding=\"UTF-8\"?><a/>"sv, false},
      {"<?xml version=\"1.0\"encoding=\"UTF-8\"?><a/>"sv, false},
      {"<?xml version = \"1.0\" ?><a/>"sv, true},
      {"<?xml version=\"1.0\" encoding=\"\"?><a/>"sv, false},
      {"<?xml version=\"\"?><a/>"sv, true},
      {"<?xml version=\"1 0\"?><a/>"sv, false},
      {"<?xml version=\"1.0\" standalone=\"no\" encoding=\"UTF-8\"?><a/>"sv, false},
      {"<?XML version=\"1.0\"?><a/>"sv, false},
      {"<?xMl version=\"1.0\"?><a/>"sv, false},
      {"<?xml-stylesheet href=\"a\"?><a/>"sv, true},
      {"<a><?xml version=\"1.0\"?></a>"sv, false},
      {"<a/><?xml version=\"1.0\"?>"sv, false},
      {"\xef\xbb\xbf<a/>"sv, true},
      {"\xef\xbb\xbf<?xml version=\"1.0\"?><a/>"sv, true},
      {"\xef\xbb\xbf\xef\xbb\xbf<a/>"sv, false},
      {"<a>\xef\xbb\xbf</a>"sv, true},
      {"\xef\xbb"sv, false},
      {"\xef"sv, false},
      {"<!doctype a><a/>"sv, false},
      {"<a>&amp;&lt;&gt;&quot;&apos;</a>"sv, true},
      {"<a>&foo;</a>"sv, false},
      {"<a>&#65;&#x42;&#x10FFFF;</a>"sv, true},
      {"<a>&#0;</a>"sv, false},
      {"<a>&#x1F;</a>"sv, false},
      {"<a>&#9;&#10;&#13;</a>"sv, true},
      {"<a>&#xD800;</a>"sv, false},
      {"<a>&#xFFFE;</a>"sv, false},
      {"<a>&#xFFFD;</a>"sv, true},
      {"<a>&#x110000;</a>"sv, false},
      {"<a>&#99999999999999999;</a>"sv, false},
      {"<a>&#X41;</a>"sv, false},
      {"<a>&#;</a>"sv, false},
      {"<a>&#x;</a>"sv, false},
      {"<a>&amp</a>"sv, false},
      {"<a>& </a>"sv, false},
      {"<a>&a:b;</a>"sv, false},
      {"<a>a < b</a>"sv, false},
      {"<a>a > b</a>"sv, true},
      {"<a>]]></a>"sv, false},
      {"<a>]]</a>"sv, true},
      {"<a>]</a>"sv, true},
      {"<a>]] ></a>"sv, true},
      {"<a>]]]></a>"sv, false},
      {"<a><![CDATA[<&>]]]]></a>"sv, true},
      {"<a><![CDATA[x]]></a>"sv, true},
      {"<a><![CDATA[x</a>"sv, false},
      {"<a><![CDATA[\r\nx\ry]]></a>"sv, true},
      {"<a><![cdata[x]]></a>"sv, false},
      {"<![CDATA[x]]><a/>"sv, false},
      {"<a><!-- a -- b --></a>"sv, false},
      {"<a><!-- a - b --></a>"sv, true},
      {"<a><!----></a>"sv, true},
      {"<a><!---></a>"sv, false},
      {"<a><!-- a ---></a>"sv, false},
      {"<a><!- x --></a>"sv, false},
      {"<a><?pi?></a>"sv, true},
      {"<a><?pi ?></a>"sv, true},
      {"<a><?pi x?y ?></a>"sv, true},
      {"<a><?pi?"
       "?></a>"sv,
       false},
      {"<a><?p:i x?></a>"sv, false},
      {"<a><? pi?></a>"sv, false},
      {"<a><?pi?x></a>"sv, false},
      {"<a b=\"1\" b=\"2\"/>"sv, false},
      {"<a b=\"1\" c=\"2\"/>"sv, true},
      {"<a b=\"1\"c=\"2\"/>"sv, false},
      {"<a b=1/>"sv, false},
      {"<a b=\"1'/>"sv, false},
      {"<a b=\"<\"/>"sv, false},
      {"<a b=\">\"/>"sv, true},
      {"<a b=\"&amp;&#60;\"/>"sv, true},
      {"<a b=\"&x;\"/>"sv, false},
      {"<a b=\"\t\n\r\n x\"/>"sv, true},
      {"<a b = \"1\" />"sv, true},
      {"<a\tb=\"1\"\n/>"sv, true},
      {"<a b=\"1\"/ >"sv, false},
      {"<a / >"sv, false},
      {"<a/ >"sv, false},
      {"<a b/>"sv, false},
      {"<a b=/>"sv, false},
      {"<a =\"\"/>"sv, false},
      {"<a xmlns:p=\"u\" p:b=\"1\" b=\"2\"/>"sv, true},
      {"<a xmlns:p=\"u\" xmlns:q=\"u\" p:b=\"1\" q:b=\"2\"/>"sv, false},
      {"<a p:b=\"1\"/>"sv, false},
      {"<p:a/>"sv, false},
      {"<a xmlns:p=\"u\"><p:b/></a>"sv, true},
      {"<a xmlns:p=\"u\" xmlns:p=\"v\"/>"sv, false},
      {"<a xmlns=\"u\" xmlns=\"v\"/>"sv, false},
      {"<a xmlns:p=\"\"/>"sv, false},
      {"<a xmlns=\"\"/>"sv, true},
      {"<a xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"/>"sv, true},
      {"<a xmlns:xml=\"u\"/>"sv, false},
      {"<a xmlns:x=\"http://www.w3.org/XML/1998/namespace\"/>"sv, false},
      {"<a xmlns=\"http://www.w3.org/XML/1998/namespace\"/>"sv, false},
      {"<a xmlns:xmlns=\"u\"/>"sv, false},
      {"<a xmlns:p=\"http://www.w3.org/2000/xmlns/\"/>"sv, false},
      {"<a xmlns=\"http://www.w3.org/2000/xmlns/\"/>"sv, false},
      {"<xmlns:a/>"sv, false},
      {"<a xml:lang=\"en\"/>"sv, true},
      {"<xml:a/>"sv, true},
      {"<a xmlns:xmlfoo=\"u\"/>"sv, true},
      {"<a:b:c xmlns:a=\"u\"/>"sv, false},
      {"<:a/>"sv, false},
      {"<a:/>"sv, false},
      {"<a xmlns:a=\"u\" a:=\"1\"/>"sv, false},
      {"<a b:c:d=\"1\"/>"sv, false},
      {"<a xmlns:p=\"u\" p:b=\"1\" xmlns:q=\"u\" q:b=\"2\"/>"sv, false},
      {"<a xmlns:p=\"u\"></a><p:b/>"sv, false},
      {"<a><b xmlns:p=\"u\"/><p:c/></a>"sv, false},
      {"<a></a >"sv, true},
      {"<a></ a>"sv, false},
      {"<a:b xmlns:a=\"u\"></a:b>"sv, true},
      {"<a:b xmlns:a=\"u\"></a:c>"sv, false},
      {"<a>\x01</a>"sv, false},
      {"<a>\x00</a>"sv, false},
      {"<a>\x7f</a>"sv, true},
      {"<a>\xc2\x80\xc2\x85</a>"sv, true},
      {"<a>\xc0\x80</a>"sv, false},
      {"<a>\xed\xa0\x80</a>"sv, false},
      {"<a>\xef\xbf\xbe</a>"sv, false},
      {"<a>\xef\xbf\xbd</a>"sv, true},
      {"<a>\xf4\x8f\xbf\xbf</a>"sv, true},
      {"<a>\xf4\x90\x80\x80</a>"sv, false},
      {"<a>\xf5\x80\x80\x80</a>"sv, false},
      {"<a>\xf8\x88\x80\x80\x80</a>"sv, false},
      {"<a>\x80</a>"sv, false},
      {"<a>\xe2\x82</a>"sv, false},
      {"<a>\xe2\x82"sv, false},
      {"<a b=\"\xc3\xa9\"/>"sv, true},
      {"<\xc3\xa9/>"sv, true},
      {"<a\xc3\xa9/>"sv, true},
      {"<\xcc\x80/>"sv, false},
      {"<a\xcc\x80/>"sv, true},
      {"<\xf0\x90\x80\x80/>"sv, false},
      {"<a\xf0\x90\x80\x80/>"sv, false},
      {"<a>\xf0\x90\x80\x80</a>"sv, true},
      {"<a b=\"\x01\"/>"sv, false},
      {"<a b=\"&#1;\"/>"sv, false},
      {"<a b=\"&#32;\"/>"sv, true},
      {"<a>\r</a>"sv, true},
      {"<a>x\r"sv, false},
      {"<a>x"sv, false},
      {"<a>x]"sv, false},
      {"<a>x]]"sv, false},
      {"<a/>\x00"sv, false},
      {"<a/>]"sv, false},
      {"<a/>&amp;"sv, false},
      {"<a/></a>"sv, false},
      {"<a/><!--"sv, false},
      {"<a/><?x"sv, false},
      {"<a/>\r\n"sv, true},
      {"<a/>\xc3"sv, false},
      {"<a><b></a></b>"sv, false},
      {"<a><b></b>"sv, false},
      {"<a><b/>"sv, false},
      {"<a b=\"x\""sv, false},
      {"<a b=\"x"sv, false},
      {"<a b="sv, false},
      {"<a b"sv, false},
      {"<a "sv, false},
      {"</a>"sv, false},
      {"<a></a></a>"sv, false},
      {"\x00<\x00"
       "a\x00/\x00>"sv,
       true},
      {"<\x00"
       "a\x00/\x00>\x00"sv,
       true},
      {"\xff\xfe<\x00"
       "a\x00/\x00>\x00"sv,
       true},
      {"\xfe\xff\x00<\x00"
       "a\x00/\x00>"sv,
       true},
      {"<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"C1\"><v>2.5</v></c></row><row/><row><c t=\"inlineStr\"><is><t>x&amp;y</t></is></c></row></sheetData></worksheet>"sv,
       true},
      {"<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row><c r=\"B2\"><v>&#x31;&#x32;</v></c><c><v><![CDATA[7]]></v></c><c t=\"s\"><v> 2 </v></c></row></sheetData></worksheet>"sv,
       true},
      {"<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row><c r=\"A1\" t=\"s\" xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" x:t=\"inlineStr\"><v>0</v></c></row></sheetData></worksheet>"sv,
       true},
      {"<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row xmlns:x14ac=\"urn:x14ac\" x14ac:dyDescent=\"0.25\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>"sv,
       true},
      {"<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row><c r=\"A1\"><v>a<!-- c -->b<?p?>c</v></c></row></sheetData></worksheet>"sv,
       true},
      {"<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row><c r=\"A1\" t=\"inlineStr\"><is><t>a\r\nb\rc</t><t xml:space=\"preserve\"> d </t></is></c></row></sheetData></worksheet>"sv,
       true},
      {"<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>a</t></si><si><r><t>b</t></r><r><t>c</t></r></si><si/></sst>"sv,
       true},
      {"<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>x<![CDATA[<y>]]>&#x263A;</t></si></sst>"sv,
       true},
      {"<!-- only -->"sv, false},
      {"<?pi only?>"sv, false},
      {"<?xml version=\"1.0\"?>"sv, false},
      {"<?xml version=\"1.0\"?>\n<!-- c -->\n"sv, false},
      {"\xef\xbb\xbf"sv, false},
      {"<!-- unclosed"sv, false},
      {"<!-- a -- b -->"sv, false},
      {"<?pi"sv, false},
      {"abc"sv, false},
      {"&amp;"sv, false},
      {"<!ELEMENT a ANY>"sv, false},
      {"<![CDATA[x]]>"sv, false},
      // Document type declarations: refused where the reference parser reports them, and a
      // part that ends inside one holds no element.
      {"<!DOCTYPE a"sv, false},
      {"<!DOCTYPE a "sv, false},
      {"<!DOCTYPE a SYSTEM"sv, false},
      {"<!DOCTYPE a SYSTEM 'x'"sv, false},
      {"<!DOCTYPE a SYSTEM 'x"sv, false},
      {"<!DOCTYPE a PUBLIC 'p\tq' 'x'"sv, false},
      {"<!DOCTYPE a PUBLIC '-//A//B' 'x'>"sv, false},
      {"<!DOCTYPE a PUBLIC '-//A//B'"sv, false},
      {"<!DOCTYPE a:b"sv, false},
      {"<!DOCTYPE a:"sv, false},
      {"<!DOCTYPE a:b:c>"sv, false},
      {"<!DOCTYPE 1a>"sv, false},
      {"<!DOCTYPE a PUBLIC 'p'>"sv, false},
      {"<!DOCTYPE a SYSTEM>"sv, false},
      {"<!DOCTYPE a ["sv, false},
      {"<!DOCTYPE a[]><a/>"sv, false},
      {"<!DOCTYPE a ("sv, false},
      {"<!DOCTYPE a SYSTEM \"x\"["sv, false},
      {"<!DOCTYPEa>"sv, false},
      {"<!DOCTYPE"sv, false},
      {"<!DOCTYPE \xc3\xa9"sv, false},
      {"<!DOCTYPE \xc3\xa9 >"sv, false},
      {"<!DOCTYPE a+"sv, false},
      {"<!DOCTYPE a SYSTEM 'x'y"sv, false},
      {"<!DOCTYPE a\r\n"sv, false},
      {"<!DOCTYPE a SYSTEM '\x01'"sv, false},
      {"<!DOCTYPE a SYSTEM 'a<&]'>"sv, false},
      {"<!DOCTYPE a system 'x'>"sv, false},
      {"<!DOCTYPE a PUBLIC \"x\" >"sv, false},
      {"<!DOCTYPE a SYSTEM 'x' 'y'>"sv, false},
      {"<!-- c --> <!DOCTYPE a"sv, false},
      {"<?xml version='1.0'?><!DOCTYPE a SYSTEM 'x'"sv, false},
      {"<!DOCTYPE a>"sv, false},
      {"<!DOCTYPE a >"sv, false},
      {"<!DOCTYPE a%"sv, false},
      {" <!DOCTYPE a \xe2\x82"sv, false},
      {"<!DOCTYPE a><a/>"sv, false},
      {"<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>"sv, false},
      {"<!DOCTYPE>"sv, false},
      {"<!-- x --><!DOCTYPE a><a/>"sv, false},
  };
  for (const Case& c : cases) {
    // PrintToString writes control and zero bytes as escapes, so a failure names its document
    // readably.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.xml)));
    // Checks the table itself against expat. Without it a wrong verdict would go unnoticed, as the
    // next call compares the two readers with each other and never looks at well_formed.
    EXPECT_EQ(sheet_outcome(c.xml, /*with_expat=*/true, 1 << 16).ok, c.well_formed);
    // With the default pieces this is 2 runs of expat and 4 times 2 of the scanner for each
    // document.
    expect_same_as_expat(c.xml);
  }
}

// The worksheet and shared strings parts of workbooks that real spreadsheet programs wrote.
TEST(XmlScanner, ReadsRealWorkbookPartsAsTheReferenceParserDoes) {
  // Counts the parts that were really compared, so that the last check can tell a passing run from
  // one that found nothing to read.
  int parts = 0;
  // The iterator does not enter subdirectories and gives the entries in no fixed order, so no step
  // may depend on which fixture came before.
  for (const auto& entry :
       std::filesystem::directory_iterator(test_support::source_path("engine/testdata/xlsx"))) {
    // An encrypted workbook and a renamed .xls are no ZIP archives at all; the table reader's
    // tests see them refused.
    const std::string fixture = entry.path().filename().string();
    // A new fixture that gives no archive parts has to be named here, because the assertion below
    // would end the test at that entry and leave the remaining ones unread.
    if (fixture == "xlsx_populate_password.xlsx" || fixture == "gnumeric_legacy_xls_renamed.xlsx") {
      continue;
    }
    const std::vector<test_support::ArchivePart> archive =
        test_support::archive_parts(entry.path());
    ASSERT_FALSE(archive.empty()) << entry.path();
    for (const char* name : {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml"}) {
      const std::optional<std::string> bytes = test_support::part_bytes(archive, name);
      // A workbook may lack a part, for example the shared strings when its texts are inline. That
      // is no failure, but the part is not counted either.
      if (!bytes) continue;
      SCOPED_TRACE(entry.path().filename().string() + " " + name);
      // Demands success in its own right. The comparison that follows would also hold if both
      // readers refused the part with the same message.
      EXPECT_TRUE((std::string_view(name).ends_with("sheet1.xml")
                       ? sheet_outcome(*bytes, /*with_expat=*/false, 1 << 16)
                       : strings_outcome(*bytes, /*with_expat=*/false, 1 << 16))
                      .ok);
      // Uses the default pieces, so the whole part is also read one byte at a time. The running
      // time of this test grows with the size of the fixtures.
      expect_same_as_expat(*bytes);
      if (std::string_view(name).ends_with("sheet1.xml")) {
        // Read in pieces on threads: the same calls as on one.
        const PartOutcome one = test_support::placed_sheet_outcome(*bytes, 1, 97, 1 << 16);
        // The run on one thread must succeed before its events serve as the expectation for three
        // threads, or two equally broken runs would pass.
        EXPECT_TRUE(one.ok) << one.error;
        EXPECT_EQ(test_support::placed_sheet_outcome(*bytes, 3, 97, 1 << 16).events, one.events);
      }
      ++parts;
    }
  }
  // A lower bound, so new fixtures need no change here, while an emptied directory or renamed
  // parts make the test fail.
  EXPECT_GE(parts, 10);
}

// A worksheet of every kind of cell the readers meet, laid out in varying ways: shared, inline
// and rich strings, numbers, references, CDATA, line ends, comments, white space, prefixes.
std::string generated_sheet(std::size_t rows) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
  // Each prefix used further down must be bound, either here or on the element that uses it: an
  // unbound one such as x14ac on a row would make the whole sheet ill-formed.
  xml += "<worksheet xmlns=\"" + std::string(MAIN) + "\" xmlns:x=\"" + std::string(MAIN) +
         "\" xmlns:x14ac=\"urn:x14ac\"><sheetData>";
  // A fixed seed makes the sheet the same in each run, so a failure can be repeated. The order of
  // the draws matters as well: one more or one fewer call of pick changes everything generated
  // after it.
  unsigned state = 12345;
  const auto pick = [&state](unsigned n) {
    // Unsigned arithmetic wraps around by definition, which the generator relies on.
    state = state * 1103515245 + 12345;
    // Takes the upper bits, because the low bits of such a generator repeat after very few steps.
    // The result lies in 0 to n - 1 and n must not be zero. The first state is 3554416254, whose
    // upper half is 54236, so the first pick(2) gives 0 and row 1 starts as a plain <row>. With a
    // 32-bit unsigned the upper half is at most 65535, which also bounds pick(100000).
    return (state >> 16) % n;
  };
  // These are pasted into the XML as they stand, so they must already be escaped: a bare & or <
  // would break the sheet. They include characters of two, three and four bytes, which small
  // pieces cut in the middle, and a CR LF that must be read as one line feed.
  const std::string_view texts[] = {"Ann Lee",
                                    "Z\xC3\xBCrich",
                                    "\xE6\x9D\xB1\xE4\xBA\xAC",
                                    "smile \xF0\x9F\x98\x80",
                                    "a &amp; b &lt;c&gt;",
                                    "line\r\nbreak",
                                    "&#x41;&#66;",
                                    "  padded  "};
  for (std::size_t r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    xml += pick(2) ? "<row r=\"" + n + "\" spans=\"1:6\" x14ac:dyDescent=\"0.25\">" : "<row>";
    for (int c = 0; c < 6; ++c) {
      // Gives one letter from A to F, so column 2 of row 17 is "C17". More than 26 columns would
      // run past Z and need a longer name.
      const std::string ref = std::string(1, static_cast<char>('A' + c)) + n;
      // Drawn for each cell, even for kinds that do not use it, so the number of draws before the
      // switch is the same for each cell.
      const std::string_view text = texts[pick(8)];
      // Nine kinds for the cases 0 to 8, the last of them under default. A new case needs a larger
      // bound here, or it is never drawn.
      switch (pick(9)) {
        case 0:
          xml += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(pick(4)) + "</v></c>";
          break;
        case 1:
          xml += "<c r=\"" + ref + "\" s=\"2\"><v>" + std::to_string(pick(100000)) + ".5</v></c>";
          break;
        case 2:
          xml +=
              "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + std::string(text) + "</t></is></c>";
          break;
        // Has no r attribute, single quotes, and a text made of two runs. The xml prefix needs no
        // declaration, as XML binds it from the start.
        case 3:
          xml += "<c t='inlineStr'><is><r><rPr><b/></rPr><t>" + std::string(text) +
                 "</t></r><r><t xml:space=\"preserve\"> tail</t></r></is></c>";
          break;
        // The same element names through the prefix x. Inside CDATA the markup characters are
        // plain text, so row 17 gives the value "17<&>".
        case 4:
          xml += "<x:c r=\"" + ref + "\"><x:v><![CDATA[" + n + "<&>]]></x:v></x:c>";
          break;
        // Puts white space where XML permits it: around the equals sign, between attributes across
        // a line end, and between cells, where it reaches the reader as character data of the row.
        case 5:
          xml += "\n  <c r = '" + ref + "'\n   t=\"str\"><f>A1</f><v>" + std::string(text) +
                 "</v></c>\r\n";
          break;
        // Sets an attribute-free empty cell between a comment and a processing instruction,
        // neither of which may show up in the events.
        case 6:
          xml += "<!-- cell " + n + " --><c/><?skip me?>";
          break;
        case 7:
          xml += "<c r=\"" + ref + "\" t=\"b\"><v>1</v></c>";
          break;
        // Both t and o:t have the local name t. They are no duplicates, as their namespaces
        // differ, and a reader that compared local names alone could take "x" for the cell's type.
        // The binding of o ends with the cell, so each such cell declares it again.
        default:
          xml += "<c r=\"" + ref + "\" t=\"inlineStr\" xmlns:o=\"urn:other\" o:t=\"x\"><is><t>" +
                 std::string(text) + "</t></is></c>";
      }
    }
    xml += "</row>";
  }
  // The line feed after the root element is allowed there and must be read without error.
  return xml + "</sheetData></worksheet>\n";
}

TEST(XmlScanner, ReadsLargeGeneratedSheetsRowByRowAsTheReferenceParserDoes) {
  const std::string sheet = generated_sheet(2000);
  const PartOutcome reference = sheet_outcome(sheet, /*with_expat=*/true, 1 << 16);
  ASSERT_TRUE(reference.ok) << reference.error;
  // Demands more than 12000 events, the number of cells that 2000 rows of 6 hold, so that the
  // comparison cannot pass on short lists.
  ASSERT_GT(reference.events.size(), 2000u * 6);
  // Neither 4093 nor 333 divides 65536, so the cuts fall at different places in the tokens than
  // with the large pieces.
  for (const std::size_t chunk : {std::size_t{1} << 16, std::size_t{4093}, std::size_t{333}}) {
    const PartOutcome scanned = sheet_outcome(sheet, /*with_expat=*/false, chunk);
    ASSERT_TRUE(scanned.ok) << scanned.error;
    // Must be an ASSERT: the loop below indexes both lists with the same i and would read past the
    // end of a shorter reference.
    ASSERT_EQ(scanned.events.size(), reference.events.size());
    for (std::size_t i = 0; i < scanned.events.size(); ++i) {
      // Stops at the first difference and names its index, instead of printing two lists of
      // thousands of events.
      ASSERT_EQ(scanned.events[i], reference.events[i]) << "event " << i;
    }
  }
  // A fault far into the part is placed on the same line and column, counted across many
  // buffers of multi-byte characters and line ends.
  for (const std::string_view fault : {"<c>\x01</c>"sv, "<c></d>"sv, "<c a='1' a='2'/>"sv}) {
    // A fresh copy for each fault, because a reader stops at the first one it meets.
    std::string broken = sheet;
    // The place is counted in bytes, not tokens, so the fault may land inside a tag or a value and
    // be reported as something else. That does no harm, as the test only needs both readers to say
    // the same.
    broken.insert(broken.size() - 200, fault);
    expect_same_as_expat(broken, LARGE_CHUNKS);
  }
}

// What the project's own workbook writer produces reads the same both ways.
TEST(XmlScanner, ReadsTheWritersSheetsAsTheReferenceParserDoes) {
  std::vector<SheetRow> rows = {{std::string("Name"), std::string("Amount"), std::string("Note")}};
  // Raw text, in contrast to the texts of generated_sheet: here sheet_xml has to do the escaping.
  // The check below compares two readings of the written bytes, not a reading with these notes, so
  // it does not show that a note comes back unchanged.
  const std::string_view notes[] = {"a < b & c > d",
                                    "\"quoted\" 'text'",
                                    "two\nlines\r\nhere",
                                    "tab\there",
                                    "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80",
                                    "  ",
                                    ""};
  for (int i = 0; i < 3000; ++i) {
    // The amounts run from -100 through 0 at i = 80 up to 3648.75, which covers negative, whole
    // and fractional numbers. The 7 is the number of notes and must follow the array when an entry
    // is added or removed.
    rows.push_back(
        {std::string("Client ") + std::to_string(i), i * 1.25 - 100, std::string(notes[i % 7])});
    // Adds a fourth cell with an integer to rows 0, 11, 22 and so on, so the rows differ in length
    // and hold a third type of value.
    if (i % 11 == 0) rows.back().push_back(std::int64_t{i});
  }
  const std::string sheet = sheet_xml(rows);
  const PartOutcome reference = sheet_outcome(sheet, /*with_expat=*/true, 1 << 16);
  ASSERT_TRUE(reference.ok) << reference.error;
  EXPECT_EQ(sheet_outcome(sheet, /*with_expat=*/false, 1 << 16).events, reference.events);
  EXPECT_EQ(sheet_outcome(sheet, /*with_expat=*/false, 509).events, reference.events);
}

TEST(XmlScanner, ReadsTokensLongerThanItsBuffer) {
  const std::string text(300000, 'x');
  // Builds long tokens of five sorts: a comment, a processing instruction, an attribute value,
  // element text and a CDATA section. Text may be reported in several pieces, but an attribute
  // value is a single view, so its 300000 bytes must lie in one stretch of memory although pieces
  // of 333 deliver them in over 900 reads.
  const std::string sheet = "<worksheet xmlns=\"" + std::string(MAIN) + "\"><!--" +
                            std::string(200000, 'c') + " --><?pi " + text +
                            "?><sheetData><row><c t=\"inlineStr\" note=\"" + text + "\"><is><t>" +
                            text + "</t></is></c><c><v><![CDATA[" + text + "]]></v></c></row>" +
                            "</sheetData></worksheet>";
  expect_same_as_expat(sheet, LARGE_CHUNKS);
  // Makes sure the long tokens are accepted, not merely refused by both readers in the same words.
  EXPECT_TRUE(sheet_outcome(sheet, /*with_expat=*/false, 1000).ok);
}

TEST(XmlScanner, ReportsElementsAttributesAndTextWithTheirNamespaces) {
  // The literals leave no white space between the elements, since it would arrive as text events
  // and upset the exact sequence expected below. Pieces of 5 split most of the names and
  // references.
  XmlPart part = test_support::text_part(
      "<?xml version='1.0'?><r xmlns='urn:a' xmlns:p='urn:p'>"
      "<p:e p:x='1' y='&lt;&#x263A;&#9;a&#10;b\tc\r\nd'/>"
      "<e xmlns=''>t&amp;<![CDATA[<c>]]>\r\n</e></r>",
      "xl/worksheets/sheet1.xml", 5);
  // The scanner keeps a reference to part, so part has to be declared first and outlive it.
  XmlScanner xml(part, /*allow_no_root=*/false);
  ASSERT_TRUE(xml.reads_utf8());
  // Identifiers may be asked for before the first event. The document's own declarations of the
  // same text then lead to the same numbers, which is what the comparisons with ns() rest on.
  const std::uint32_t a = xml.namespace_id("urn:a");
  const std::uint32_t p = xml.namespace_id("urn:p");
  ASSERT_EQ(xml.next(), XmlEvent::start_element);
  EXPECT_EQ(xml.ns(), a);
  EXPECT_EQ(xml.local(), "r");
  EXPECT_TRUE(xml.attributes().empty());  // namespace declarations are no attributes
  ASSERT_EQ(xml.next(), XmlEvent::start_element);
  EXPECT_EQ(xml.ns(), p);
  EXPECT_EQ(xml.local(), "e");
  // An ASSERT, as the next lines index the first two attributes.
  ASSERT_EQ(xml.attributes().size(), 2u);
  EXPECT_EQ(xml.attributes()[0].ns, p);
  EXPECT_EQ(xml.attributes()[0].local, "x");
  EXPECT_EQ(xml.attributes()[1].ns, XmlScanner::NO_NAMESPACE);  // no default for attributes
  // References are replaced; tab, line feed and CR LF as written become spaces.
  EXPECT_EQ(xml.attributes()[1].value, "<\xE2\x98\xBA\ta\nb c d");
  // The tag closes itself, so its end comes as an event of its own with no text in between.
  EXPECT_EQ(xml.next(), XmlEvent::end_element);
  ASSERT_EQ(xml.next(), XmlEvent::start_element);
  // An empty xmlns takes the default namespace away for the element that carries it too, although
  // its parent r is in urn:a.
  EXPECT_EQ(xml.ns(), XmlScanner::NO_NAMESPACE);
  // Collects copies, because the view from text() is valid only until the next call of next.
  // However the text is cut, the pieces "t", "&", "<c>" and a line feed for CR LF must join to the
  // string expected below.
  std::string text;
  XmlEvent event;
  while ((event = xml.next()) == XmlEvent::text) text += xml.text();
  EXPECT_EQ(event, XmlEvent::end_element);
  EXPECT_EQ(text, "t&<c>\n");
  EXPECT_EQ(xml.next(), XmlEvent::end_element);
  EXPECT_EQ(xml.next(), XmlEvent::end_document);
  // Asks once more after the end, as callers may rely on end_document being repeated.
  EXPECT_EQ(xml.next(), XmlEvent::end_document);
}

TEST(XmlScanner, RefusesDocumentTypesAndDeepNestingInTheReadersWords) {
  for (const std::string_view xml :
       {"<!DOCTYPE a><a/>"sv, "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>"sv,
        "<?xml version=\"1.0\"?>\n<!-- x --><!DOCTYPE a SYSTEM \"a.dtd\"><a/>"sv}) {
    // Here both readers must give this project's own message, so the expat path is held to the
    // literal text as well and not used as the measure.
    for (const bool with_expat : {true, false}) {
      EXPECT_EQ(sheet_outcome(xml, with_expat, 3).error,
                "Could not read book.xlsx: its part xl/worksheets/sheet1.xml declares a document "
                "type, which no workbook part does.");
    }
  }
  std::string deep;
  // Nests exactly to the limit, the deepest document that must still be read.
  for (std::size_t i = 0; i < MAX_XML_DEPTH; ++i) deep += "<a>";
  for (std::size_t i = 0; i < MAX_XML_DEPTH; ++i) deep += "</a>";
  expect_same_as_expat(deep);
  EXPECT_TRUE(sheet_outcome(deep, /*with_expat=*/false, 64).ok);
  // One element around the rest puts the innermost a one level past the limit, so the two
  // documents together fix the boundary.
  expect_same_as_expat("<b>" + deep + "</b>");
  // The 256 is written out, while the nesting above follows MAX_XML_DEPTH, so the two have to be
  // kept in step.
  EXPECT_EQ(sheet_outcome("<b>" + deep + "</b>", /*with_expat=*/false, 64).error,
            "Could not read book.xlsx: its part xl/worksheets/sheet1.xml nests elements more "
            "than 256 deep, which no workbook does.");
}

TEST(XmlScanner, HandsPartsInOtherEncodingsToTheReferenceParser) {
  // Puts a byte order mark first and then two bytes for each character, which is right for ASCII
  // input only. Little-endian turns < into 3C 00, big-endian into 00 3C.
  const auto utf16 = [](std::string_view ascii, bool little_endian) {
    std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char c : ascii) {
      // The braces matter: they make a string of exactly these two characters. With parentheses
      // the first would be taken as a count, and < would give 60 zero bytes.
      out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return out;
  };
  const std::string sheet = "<worksheet xmlns=\"" + std::string(MAIN) +
                            "\"><sheetData><row><c><v>42</v></c></row></sheetData></worksheet>";
  for (const bool little_endian : {true, false}) {
    const std::string xml = utf16(sheet, little_endian);
    // The one-byte pieces split the byte order mark, so the encoding has to be recognised across
    // reads.
    expect_same_as_expat(xml);
    EXPECT_EQ(sheet_outcome(xml, /*with_expat=*/false, 3).events,
              (std::vector<std::string>{"-|42", "/row"}));
  }
  // A single-byte encoding that the declaration names: its bytes arrive as UTF-8.
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + sheet;
  // Replaces the two characters of 42, which occur nowhere earlier in the text. The lone byte E9
  // before a < is not valid UTF-8, so this part can be read only if the declared encoding is
  // honoured.
  const std::string with_accent =
      latin1.substr(0, latin1.find("42")) + "Caf\xE9" + latin1.substr(latin1.find("42") + 2);
  expect_same_as_expat(with_accent);
  // The single byte E9 must come out as the two bytes C3 A9, the same character in UTF-8.
  EXPECT_EQ(sheet_outcome(with_accent, /*with_expat=*/false, 5).events,
            (std::vector<std::string>{"-|Caf\xC3\xA9", "/row"}));

  XmlPart part = test_support::text_part(with_accent, "xl/worksheets/sheet1.xml", 4);
  XmlScanner xml(part, /*allow_no_root=*/false);
  // The answer is known right after construction, before any call of next, even though pieces of 4
  // spread the declaration over many reads.
  EXPECT_FALSE(xml.reads_utf8());
}

}  // namespace
}  // namespace ledgerloom
