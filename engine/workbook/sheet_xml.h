// The texts of an .xlsx package's parts: content types, two relationship parts, the workbook, one
// style sheet and one worksheet part per sheet. xlsx_package.h puts them in the archive.
//
// Every part is one line of UTF-8 XML after the declaration. The first row of every sheet is bold,
// numbers below it show two decimals with thousands separators, each column's width comes from
// the first 200 rows, and every sheet carries an auto filter over its whole range. Text is always
// written inline. The layout is described in doc/workbook_package.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/workbook/sheet.h"

namespace ledgerloom {

// Cell formats of the style sheet, the values of a cell's `s` attribute. Format 0 is the default
// that a cell without `s` has, so choosing it writes no attribute.
inline constexpr int STYLE_DEFAULT = 0;
inline constexpr int STYLE_HEADER = 1;  // bold: every cell of row 1
inline constexpr int STYLE_NUMBER = 2;  // #,##0.00: numbers below row 1
// #,##0.0000: formulas below row 1 that ask for four decimals; only in a style sheet made with
// `four_decimals`.
inline constexpr int STYLE_FOUR_DECIMALS = 3;

// The parts, each returned whole.
std::string content_types_xml(std::size_t sheet_count);
std::string root_rels_xml();
std::string workbook_xml(const std::vector<Sheet>& sheets);
std::string streamed_workbook_xml(const std::vector<StreamedSheet>& sheets);
std::string workbook_rels_xml(std::size_t sheet_count);
// The same text for every workbook whose cells show no four decimals; with `four_decimals`, also
// the number format #,##0.0000 (id 164) and the cell format STYLE_FOUR_DECIMALS that shows it.
std::string styles_xml(bool four_decimals = false);
std::string sheet_xml(const std::vector<SheetRow>& rows);
std::string streamed_sheet_xml(const StreamedSheet& sheet);

// A segment of a worksheet part, the XML of consecutive rows, after `SegmentPacker` made it into
// bytes: those bytes, and the CRC-32 and length of the XML when the packer computes them.
struct PackedSegment {
  std::string bytes;
  std::uint32_t crc = 0;
  std::uint64_t xml_size = 0;
};

// Turns one segment's XML into `packed`; `last` is set for the final segment, which holds the
// part's closing tags. It runs concurrently with itself and with the caller's `take`.
using SegmentPacker = std::function<void(std::string_view xml, bool last, PackedSegment& packed)>;

// Makes the worksheet part of `sheet` as consecutive segments of XML, hands each to `pack`, and
// each packed segment to `take` on the calling thread, in order. With `sheet.threads` from 2 up,
// rows are made and packed on up to that many threads; otherwise rows are made on the calling
// thread and each segment is packed on one other thread while the next is made (on the calling
// thread when no thread can be started). Where segments end depends on the rows alone, so the
// segments are the same with any number of threads: blocks of as many rows as make about
// 512 KiB of XML in the first 200 rows (1 to 4,096), a block cut short after the row that brings
// its segment to 2 MiB and continued in further segments, so that rows of long texts never
// gather in memory. Each row is produced once, the first 200 once more for the widths. A row
// longer than the sheet's `column_count` is refused with an Error, the first in row order; a
// failure in `pack` or `take` is raised as it is.
void generate_sheet_segments(const StreamedSheet& sheet, const SegmentPacker& pack,
                             const std::function<void(PackedSegment&)>& take);

// Writes the worksheet part of `sheet` into `out`, handing `out` to `flush` between segments
// whenever it holds `piece_size` bytes or more, and once more at the end with what is left;
// `flush` takes the bytes and empties it. The pieces fall alike with any number of threads.
void generate_sheet_xml(const StreamedSheet& sheet, std::string& out, std::size_t piece_size,
                        const std::function<void(std::string&)>& flush);

// One `c` element with the reference (such as "B7"), the value and a cell format from above.
// An empty text is written as an empty cell. A double that is not finite is written as the text
// "inf", "-inf" or "nan" rather than as an invalid number.
std::string cell_xml(std::string_view reference, const CellValue& value, int style);

// Width of the zero-based column: 2 more than its longest value among the first 200 rows
// (at least 10, so 12 to 45). Text counts code points, numbers the characters written.
int column_width(const std::vector<SheetRow>& rows, std::size_t column);

// Letters of the one-based column number: 1 is A, 27 is AA, 703 is AAA.
std::string column_name(std::size_t number);

// Replaces & < > and " by their entities and writes what a parser would not hand back as it is:
// carriage return as the reference "&#13;"; a character that XML 1.0 does not allow (a control
// character other than tab, line feed and carriage return, U+FFFE, U+FFFF) in the workbook
// format's escape "_xHHHH_" (ESC is "_x001B_"); and a literal "_xHHHH" that an underscore or
// such an escape follows as "_x005F_xHHHH", so that readers that decode the escape get the text
// back exactly. Each byte
// that is not part of valid UTF-8 becomes U+FFFD. Other text is copied byte for byte.
std::string xml_escape(std::string_view text);

}  // namespace ledgerloom
