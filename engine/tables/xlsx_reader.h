// The steps of reading the first worksheet of an .xlsx workbook: its shared strings, the part
// that holds the first sheet, and that sheet's rows of cell texts.
//
// Every part is inflated in chunks and read as a stream; no part is held whole. The worksheet
// and the shared strings, nearly all of a workbook's bytes, are read by the scanner of
// engine/xml_scanner.h; the small parts by expat, the reference that scanner is held to.
// Element names are matched with their namespace (the transitional SpreadsheetML, package
// relationships and officeDocument relationships namespaces), so a workbook written with the
// strict namespaces has no recognised sheet.
//
// Hostile files end with a clear message, never with a crash, a hang or runaway memory:
// - a part may inflate to at most the bounds below; beyond RATIO_CHECK_FLOOR bytes it may also
//   inflate to at most MAX_INFLATE_RATIO times its packed size (xlsx_archive.h). Worksheets that
//   real programs write pack 5 to 20 times, so the ratio leaves wide room, yet a small archive bomb
//   is stopped long before the absolute bound and memory stays in proportion to the file;
// - a document type declaration is refused (no workbook part has one), which also rules out
//   entity expansion;
// - elements may nest at most MAX_XML_DEPTH deep;
// - the header row may reach at most MAX_HEADER_COLUMNS columns, the format's own limit; data rows
//   keep only the non-empty cells under a header, so a far-right cell costs no more than any;
// - cells that name a shared string repeat its text, so a small part could make a huge table:
//   the cell text a table keeps may be at most TEXT_ALLOWANCE bytes plus MAX_TEXT_RATIO times the
//   worksheet's unpacked bytes up to the end of the cell being read and the shared strings' text
//   together (counted so, the bound trips at the same cell however many threads read). The
//   allowance lets any small workbook repeat its texts as often as it likes within what the
//   memory bound (24 times the bytes read plus 64 MiB) grants every input; the ratio, far above
//   what real workbooks reach, keeps a large table within that bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/progress.h"
#include "engine/tables/table.h"
#include "engine/tables/xlsx_archive.h"
#include "engine/tables/xml_part.h"

namespace ledgerloom {

inline constexpr std::uint64_t MAX_WORKSHEET_BYTES = std::uint64_t{4} << 30;       // 4 GiB
inline constexpr std::uint64_t MAX_SHARED_STRINGS_BYTES = std::uint64_t{1} << 30;  // 1 GiB
inline constexpr std::uint64_t MAX_OTHER_PART_BYTES = std::uint64_t{64} << 20;     // 64 MiB
inline constexpr std::size_t MAX_HEADER_COLUMNS = 16384;
inline constexpr std::uint64_t MAX_TEXT_RATIO = 8;
inline constexpr std::uint64_t TEXT_ALLOWANCE = std::uint64_t{32} << 20;  // 32 MiB

// The workbook's shared strings, their texts in one block.
struct SharedStrings {
  std::string text;
  std::vector<std::uint32_t> ends;  // end of each string in `text`; the part is under 4 GiB

  std::size_t size() const { return ends.size(); }
  std::string_view operator[](std::size_t index) const {
    const std::uint32_t begin = index == 0 ? 0 : ends[index - 1];
    return std::string_view(text).substr(begin, ends[index] - begin);
  }
};

// Every `si` element directly under the root gives one string: the texts of all `t` elements
// anywhere inside it (plain, rich-text and phonetic runs alike), joined in document order. A part
// without any element gives no strings. Raises for XML that is not well-formed.
SharedStrings read_shared_strings(XmlPart& part);

// The part name of the workbook: the `Target` of the first office document relationship (of the
// transitional or the strict type, not an external one) among the package relationships
// (`_rels/.rels`), "/x" and "x" both giving "x". Absent when the part holds no element or names
// no such relationship (the reader then takes "xl/workbook.xml"). Raises for XML that is not
// well-formed.
std::optional<std::string> office_document_path(XmlPart& package_relationships);

// The relationships part of a part: "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels".
std::string relationships_part_name(std::string_view part);

// `name` with its empty and "." segments dropped and each ".." taking away the segment before it;
// absent when a ".." would climb above the package's root.
std::optional<std::string> resolve_dot_segments(std::string_view name);

// The part name of the first sheet: the first `sheet` element inside `sheets` under the workbook
// root, its relationship `id`, and that relationship's `Target`, made absolute ("/x" gives "x",
// any other target the workbook part's folder + target, unresolved: "xl/" + target for
// "xl/workbook.xml"). Raises "Workbook does not contain any sheets."
// when there is no `sheet` element, and a message naming the identifier or attribute in single
// quotes when the `id`, a `Relationship`'s `Id` or `Target`, or the sheet's relationship is
// missing.
std::string first_sheet_path(XmlPart& workbook, XmlPart& relationships);

// The first sheet's part name as `first_sheet_path` gives it, with the same errors, and the part
// name of the shared strings when the workbook's relationships name one (the first relationship
// of the shared strings type, made absolute the same way).
struct SheetParts {
  std::string sheet;
  std::optional<std::string> shared_strings;
};
SheetParts first_sheet_parts(XmlPart& workbook, XmlPart& relationships);

// Receives the rows of a worksheet as `parse_sheet_rows` reads them.
class SheetRowSink {
 public:
  virtual ~SheetRowSink() = default;
  // A row begins: the number its `r` attribute gives it, when it has one.
  virtual void start_row(std::optional<std::uint64_t> /*number*/) {}
  // One `c` element of the current row, in document order: its column index from its reference
  // (absent when it has none) and its text (`read_cell`), valid for the call only.
  virtual void cell(std::optional<std::uint64_t> column, std::string_view text) = 0;
  // The current row's end; also sent for a row without cells.
  virtual void end_row() = 0;
  // Sent before each cell: how many of the worksheet's unpacked bytes the reading has taken, up
  // to that cell's end or beyond (never fewer than before), whatever the number of threads.
  virtual void reached(std::uint64_t /*worksheet_bytes*/) {}
  // True once the sink wants no more rows: the reading then stops after the row just ended
  // (the reference parser reads on and the sink ignores the rest).
  virtual bool done() const { return false; }
};

// Reads every `row` element whose parent is a `sheetData` element, in document order, and each
// `c` element directly under it. (Rows nested inside a row are not read.) This is the one place
// that knows the worksheet's XML. A number cell (no type or type "n") whose value the file stores
// in exponent form gives that number in plain notation (`plain_number_text`): "1.5E+2" gives
// "150".
void parse_sheet_rows(XmlPart& sheet, const SharedStrings& strings, SheetRowSink& rows);

// The same reading with the rows of the first sheetData element cut into pieces of about
// `piece_bytes` where a row's start tag seems to begin, read on up to `threads` threads: the
// sink gets the same calls, and a part that fails the same failure at the same point, as from
// one thread. The part is read in calls of one size (so that how much of a damaged part
// unpacks does not depend on the threads), and a piece that turns out not to start where a
// row starts, or that holds anything but whole rows, is read again from its start with the
// rest of the part as one scanner does.
inline constexpr std::size_t ROWS_PIECE_BYTES = std::size_t{512} << 10;
void parse_sheet_rows(XmlPart& sheet, const SharedStrings& strings, SheetRowSink& rows,
                      std::size_t threads, std::size_t piece_bytes = ROWS_PIECE_BYTES);

// Reads the first worksheet of the .xlsx workbook at `path` (whatever its suffix) into `rows`,
// every cell as `parse_sheet_rows` gives it, with the same bounds and messages as
// `read_xlsx_first_sheet`.
void read_xlsx_first_sheet_rows(const std::string& path, SheetRowSink& rows);

// `read_xlsx_first_sheet` with the rows cut into pieces of about `piece_bytes`.
Table read_xlsx_first_sheet(const std::string& path, Progress& progress, ProgressStage stage,
                            std::size_t header_row, std::size_t row_limit, std::size_t threads,
                            std::size_t piece_bytes);

// The same two readings done by the reference parser (expat) with the same results and errors.
// The two above use them for a part in another encoding than UTF-8; tests hold the scanner to
// them.
SharedStrings read_shared_strings_with_expat(XmlPart& part);
void parse_sheet_rows_with_expat(XmlPart& sheet, const SharedStrings& strings, SheetRowSink& rows);

// The text of one cell by its type attribute: "inlineStr" gives `inline_text` (its `t` texts
// joined); "s" gives the shared string at the position `value` names, or `value` itself when it
// is no whole number or no position in the list; any other type gives `value` (the text of the
// cell's first `v` child, empty without one) unchanged.
std::string_view read_cell(std::string_view type, std::string_view value,
                           std::string_view inline_text, const SharedStrings& strings);

// The letters of a cell reference, upper-cased, read in base 26 with A as 1, minus one, never
// below 0: A1 gives 0, Z9 25, AA10 26; no letters gives 0. Saturates far beyond any real column.
std::uint64_t column_index_from_ref(std::string_view ref);

}  // namespace ledgerloom
