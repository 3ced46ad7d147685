#include "engine/workbook/sheet_xml.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "engine/base/error.h"
#include "engine/base/ordered_blocks.h"
#include "engine/base/unicode_text.h"
#include "engine/workbook/number_text.h"

namespace ledgerloom {
namespace {

constexpr std::string_view XML_DECLARATION =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// Column widths look at this many rows from the top, header included.
constexpr std::size_t WIDTH_SAMPLE_ROWS = 200;
constexpr int MIN_CONTENT_WIDTH = 10;
constexpr int WIDTH_PADDING = 2;
constexpr int MAX_WIDTH = 45;

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// --- Cells ----------------------------------------------------------------------------------

bool is_number(const CellView& value) {
  if (std::holds_alternative<std::int64_t>(value)) return true;
  if (std::holds_alternative<FormulaView>(value)) return true;
  if (const double* d = std::get_if<double>(&value)) return std::isfinite(*d);
  return false;
}

int style_for(std::size_t row_index, const CellView& value) {
  if (row_index == 0) return STYLE_HEADER;
  if (const auto* formula = std::get_if<FormulaView>(&value); formula && formula->four_decimals) {
    return STYLE_FOUR_DECIMALS;
  }
  return is_number(value) ? STYLE_NUMBER : STYLE_DEFAULT;
}

// Bytes copied as they are: printable ASCII other than the four that need entities and the
// underscore that may open an escape, tab and line feed. Nearly every byte of a sheet is one of
// them.
constexpr std::array<bool, 256> VERBATIM_BYTES = [] {
  std::array<bool, 256> verbatim{};
  for (int byte = 0x20; byte < 0x80; ++byte) verbatim[byte] = true;
  for (unsigned char byte : {'&', '<', '>', '"', '_'}) verbatim[byte] = false;
  for (unsigned char byte : {'\t', '\n'}) verbatim[byte] = true;
  return verbatim;
}();

// Where an escaped text stands: element content keeps tab and line feed as they are, an
// attribute value would have them read as spaces.
enum class XmlPlace { content, attribute };

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether what starts at `pos` would be read as the `_xHHHH_` form a reader decodes into the
// character HHHH: `_x` and four hex digits, closed by an underscore of the text or by the one that
// opens the escape written for the character after them.
bool starts_code_escape(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '_' || text[pos + 1] != 'x' ||
      !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                   text.begin() + static_cast<std::ptrdiff_t>(pos + 6), is_hex_digit)) {
    return false;
  }
  const std::string_view after = text.substr(pos + 6);
  if (after.empty()) return false;
  const auto next = static_cast<unsigned char>(after.front());
  return next == '_' || (next < 0x20 && next != '\t' && next != '\n' && next != '\r') ||
         after.starts_with("\xEF\xBF\xBE") || after.starts_with("\xEF\xBF\xBF");
}

// The workbook format's escape for a character that XML 1.0 cannot carry: `_x001B_`.
void append_code_escape(std::string& out, char32_t cp) {
  constexpr std::string_view HEX = "0123456789ABCDEF";
  out += "_x";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(cp >> shift) & 0xF];
  out += '_';
}

// Writes `text` so that a reader of the workbook gets it back character for character: entities
// for the markup characters, a character reference for carriage return (which XML parsers turn
// into line feed when it stands raw), the format's `_xHHHH_` escape for characters XML 1.0 cannot
// hold at all (C0 controls, U+FFFE, U+FFFF), and `_x005F_` before a literal `_xHHHH` so that it
// is not decoded. A byte that is not part of valid UTF-8 has no character to keep; it becomes
// U+FFFD.
void append_xml_escaped(std::string& out, std::string_view text,
                        XmlPlace place = XmlPlace::content) {
  std::size_t verbatim_from = 0;  // start of the bytes not yet copied
  std::size_t pos = 0;
  const auto replace = [&](std::size_t start, std::string_view replacement) {
    out.append(text, verbatim_from, start - verbatim_from);
    out += replacement;
    verbatim_from = pos;
  };
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (VERBATIM_BYTES[byte] && (place == XmlPlace::content || (byte != '\t' && byte != '\n'))) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    if (byte < 0x80) {
      ++pos;
      switch (byte) {
        case '&':
          replace(start, "&amp;");
          break;
        case '<':
          replace(start, "&lt;");
          break;
        case '>':
          replace(start, "&gt;");
          break;
        case '"':
          replace(start, "&quot;");
          break;
        case '\t':
          replace(start, "&#9;");
          break;
        case '\n':
          replace(start, "&#10;");
          break;
        case '\r':
          replace(start, "&#13;");
          break;
        case '_':
          if (starts_code_escape(text, start)) replace(start, "_x005F_");
          break;
        default: {
          std::string escape;
          append_code_escape(escape, byte);
          replace(start, escape);
        }
      }
    } else if (byte >= 0xC2 && byte <= 0xDF && pos + 1 < text.size() &&
               (static_cast<unsigned char>(text[pos + 1]) & 0xC0) == 0x80) {
      pos += 2;  // a valid two-byte character, such as an accented letter
    } else {
      // Invalid bytes decode one at a time as U+FFFD; U+FFFE and U+FFFF are no XML characters.
      const char32_t cp = next_code_point(text, pos);
      if (cp == 0xFFFE || cp == 0xFFFF) {
        std::string escape;
        append_code_escape(escape, cp);
        replace(start, escape);
      } else if (cp == 0xFFFD && pos - start == 1) {
        replace(start, REPLACEMENT_CHARACTER);
      }
    }
  }
  out.append(text, verbatim_from, text.size() - verbatim_from);
}

void append_style(std::string& out, int style) {
  switch (style) {
    case STYLE_HEADER:
      out += " s=\"1\"";
      return;
    case STYLE_NUMBER:
      out += " s=\"2\"";
      return;
    case STYLE_FOUR_DECIMALS:
      out += " s=\"3\"";
      return;
    default:
      return;
  }
}

void append_inline_text(std::string& out, std::string_view text, int style) {
  out += " t=\"inlineStr\"";
  append_style(out, style);
  out += "><is><t>";
  append_xml_escaped(out, text);
  out += "</t></is></c>";
}

// One cell; its reference is the column letters followed by the row number.
void append_cell_xml(std::string& out, std::string_view column, std::string_view row_number,
                     const CellView& value, int style) {
  out += "<c r=\"";
  out += column;
  out += row_number;
  out += '"';
  if (const auto* text = std::get_if<std::string_view>(&value); text && !text->empty()) {
    append_inline_text(out, *text, style);
  } else if (const auto* whole = std::get_if<std::int64_t>(&value)) {
    append_style(out, style);
    out += "><v>";
    append_number_text(out, *whole);
    out += "</v></c>";
  } else if (const auto* fraction = std::get_if<double>(&value)) {
    // A number that is not finite has no valid cell value; its text keeps the file readable.
    if (!std::isfinite(*fraction)) {
      append_inline_text(out, number_text(*fraction), style);
      return;
    }
    append_style(out, style);
    out += "><v>";
    append_number_text(out, *fraction);
    out += "</v></c>";
  } else if (const auto* formula = std::get_if<FormulaView>(&value)) {
    // The cached value keeps the figure for readers that show what is stored without calculating.
    append_style(out, style);
    out += "><f>";
    append_xml_escaped(out, formula->expression);
    out += "</f><v>";
    append_number_text(out, formula->value);
    out += "</v></c>";
  } else {
    append_style(out, style);
    out += "/>";
  }
}

// Characters a value shows in its cell: code points of text, characters of a number's text.
std::size_t value_length(const CellView& value, std::string& scratch) {
  if (const auto* text = std::get_if<std::string_view>(&value)) return code_point_count(*text);
  scratch.clear();
  if (const auto* whole = std::get_if<std::int64_t>(&value)) append_number_text(scratch, *whole);
  if (const auto* fraction = std::get_if<double>(&value)) append_number_text(scratch, *fraction);
  if (const auto* formula = std::get_if<FormulaView>(&value)) {
    append_number_text(scratch, formula->value);
  }
  return scratch.size();
}

int width_for_length(std::size_t longest) {
  const std::size_t content = std::max(longest, static_cast<std::size_t>(MIN_CONTENT_WIDTH));
  return static_cast<int>(std::min(content + WIDTH_PADDING, static_cast<std::size_t>(MAX_WIDTH)));
}

void append_column_name(std::string& out, std::size_t number) {
  char letters[16];  // 26^14 exceeds any size_t
  std::size_t count = 0;
  while (number > 0) {
    letters[count++] = static_cast<char>('A' + (number - 1) % 26);
    number = (number - 1) / 26;
  }
  while (count > 0) out.push_back(letters[--count]);
}

// --- Worksheet part ---------------------------------------------------------------------------

// Widths of the columns from the first rows, which the source produces here and again later.
std::vector<int> column_widths(const StreamedSheet& sheet, std::size_t column_count,
                               std::vector<CellView>& cells) {
  std::vector<std::size_t> longest(column_count, 0);
  std::string scratch;
  const std::size_t sampled = std::min(sheet.row_count, WIDTH_SAMPLE_ROWS);
  for (std::size_t i = 0; i < sampled; ++i) {
    sheet.produce_row(i, cells);
    for (std::size_t j = 0; j < cells.size() && j < column_count; ++j) {
      longest[j] = std::max(longest[j], value_length(cells[j], scratch));
    }
  }
  std::vector<int> widths(column_count);
  for (std::size_t j = 0; j < column_count; ++j) widths[j] = width_for_length(longest[j]);
  return widths;
}

}  // namespace

// --- Parts ----------------------------------------------------------------------------------

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_xml_escaped(out, text);
  return out;
}

std::string column_name(std::size_t number) {
  std::string out;
  append_column_name(out, number);
  return out;
}

int column_width(const std::vector<SheetRow>& rows, std::size_t column) {
  std::size_t longest = 0;
  std::string scratch;
  const std::size_t sampled = std::min(rows.size(), WIDTH_SAMPLE_ROWS);
  for (std::size_t i = 0; i < sampled; ++i) {
    if (column < rows[i].size()) {
      longest = std::max(longest, value_length(view_of(rows[i][column]), scratch));
    }
  }
  return width_for_length(longest);
}

std::string cell_xml(std::string_view reference, const CellValue& value, int style) {
  std::string out;
  append_cell_xml(out, reference, {}, view_of(value), style);
  return out;
}

std::string content_types_xml(std::size_t sheet_count) {
  std::string out(XML_DECLARATION);
  out +=
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" )"
      R"(ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Override PartName="/xl/workbook.xml" )"
      R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
      R"(<Override PartName="/xl/styles.xml" )"
      R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)";
  for (std::size_t i = 1; i <= sheet_count; ++i) {
    out += R"(<Override PartName="/xl/worksheets/sheet)";
    append_number_text(out, static_cast<std::int64_t>(i));
    out +=
        R"(.xml" )"
        R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)";
  }
  out += "</Types>";
  return out;
}

std::string root_rels_xml() {
  std::string out(XML_DECLARATION);
  out +=
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" )"
      R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
      R"(Target="xl/workbook.xml"/>)"
      R"(</Relationships>)";
  return out;
}

namespace {

template <typename AnySheet>
std::string workbook_xml_of(const std::vector<AnySheet>& sheets) {
  std::string out(XML_DECLARATION);
  out += R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
         R"(<sheets>)";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const auto id = static_cast<std::int64_t>(i + 1);
    out += R"(<sheet name=")";
    append_xml_escaped(out, sheets[i].name, XmlPlace::attribute);
    out += R"(" sheetId=")";
    append_number_text(out, id);
    out += R"(" r:id="rId)";
    append_number_text(out, id);
    out += R"("/>)";
  }
  out += "</sheets></workbook>";
  return out;
}

}  // namespace

std::string workbook_xml(const std::vector<Sheet>& sheets) { return workbook_xml_of(sheets); }

std::string streamed_workbook_xml(const std::vector<StreamedSheet>& sheets) {
  return workbook_xml_of(sheets);
}

std::string workbook_rels_xml(std::size_t sheet_count) {
  std::string out(XML_DECLARATION);
  out += R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (std::size_t i = 1; i <= sheet_count; ++i) {
    const auto id = static_cast<std::int64_t>(i);
    out += R"(<Relationship Id="rId)";
    append_number_text(out, id);
    out +=
        R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet")"
        R"( Target="worksheets/sheet)";
    append_number_text(out, id);
    out += R"(.xml"/>)";
  }
  // The style sheet's id is one past the last sheet's.
  out += R"(<Relationship Id="rId)";
  append_number_text(out, static_cast<std::int64_t>(sheet_count + 1));
  out += R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles")"
         R"( Target="styles.xml"/></Relationships>)";
  return out;
}

std::string styles_xml(bool four_decimals) {
  std::string out(XML_DECLARATION);
  out += R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
  if (four_decimals) {
    out += R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="#,##0.0000"/></numFmts>)";
  }
  out +=
      R"(<fonts count="2">)"
      R"(<font><sz val="11"/><name val="Calibri"/></font>)"
      R"(<font><b/><sz val="11"/><name val="Calibri"/></font>)"
      R"(</fonts>)"
      R"(<fills count="2">)"
      R"(<fill><patternFill patternType="none"/></fill>)"
      R"(<fill><patternFill patternType="gray125"/></fill>)"
      R"(</fills>)"
      R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
      R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>)"
      R"(</cellStyleXfs>)"
      R"(<cellXfs count=")";
  out += four_decimals ? "4" : "3";
  out += R"(">)"
         R"(<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
         R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>)"
         R"(<xf numFmtId="4" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)";
  if (four_decimals) {
    out += R"(<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" )"
           R"(applyNumberFormat="1"/>)";
  }
  out += R"(</cellXfs>)"
         R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
         R"(</styleSheet>)";
  return out;
}

std::string sheet_xml(const std::vector<SheetRow>& rows) {
  return streamed_sheet_xml(stream_sheet("", rows));
}

void generate_sheet_xml(const StreamedSheet& sheet, std::string& out, std::size_t piece_size,
                        const std::function<void(std::string&)>& flush) {
  // Rows per block when rows are made on several threads.
  constexpr std::size_t ROWS_PER_BLOCK = 1024;
  // A sheet whose rows are all empty still has the one column that the filter range names.
  const std::size_t column_count = std::max<std::size_t>(sheet.column_count, 1);
  std::vector<std::string> column_names(column_count);
  for (std::size_t j = 0; j < column_count; ++j) append_column_name(column_names[j], j + 1);
  std::vector<CellView> cells;

  out += XML_DECLARATION;
  out += R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><cols>)";
  const std::vector<int> widths = column_widths(sheet, column_count, cells);
  for (std::size_t j = 0; j < column_count; ++j) {
    const auto number = static_cast<std::int64_t>(j + 1);
    out += "<col min=\"";
    append_number_text(out, number);
    out += "\" max=\"";
    append_number_text(out, number);
    out += "\" width=\"";
    append_number_text(out, static_cast<std::int64_t>(widths[j]));
    out += "\" customWidth=\"1\"/>";
  }
  out += "</cols><sheetData>";

  const auto append_row = [&](std::size_t i, std::vector<CellView>& row_cells, std::string& xml) {
    sheet.produce_row(i, row_cells);
    if (row_cells.size() > column_count) {
      throw Error("Sheet \"" + sheet.name + "\" has a row longer than its " +
                  std::to_string(column_count) + " columns.");
    }
    char digits[MAX_NUMBER_TEXT_LENGTH];
    const auto end = std::to_chars(digits, digits + sizeof digits, i + 1).ptr;
    const std::string_view row_number(digits, static_cast<std::size_t>(end - digits));
    xml += "<row r=\"";
    xml += row_number;
    xml += "\">";
    for (std::size_t j = 0; j < row_cells.size(); ++j) {
      append_cell_xml(xml, column_names[j], row_number, row_cells[j], style_for(i, row_cells[j]));
    }
    xml += "</row>";
  };
  const auto tell_written = [&](std::size_t rows) {
    if (sheet.rows_written) sheet.rows_written(rows);
  };
  if (sheet.threads == 0) {
    for (std::size_t i = 0; i < sheet.row_count; ++i) {
      append_row(i, cells, out);
      if (out.size() >= piece_size) {
        flush(out);
        tell_written(i + 1);
      }
    }
  } else {
    // Blocks of rows made on several threads and added in row order; pieces are handed on
    // between blocks, so they fall alike with any number of threads. A block holds at most
    // ROWS_PER_BLOCK rows and, past its first row, at most BLOCK_TEXT_BYTES of cell text, so that
    // rows of long texts (one long text repeated down a column) never gather whole in memory.
    // Where blocks end depends on the rows alone: a first pass finds it, block by block.
    constexpr std::size_t BLOCK_TEXT_BYTES = std::size_t{256} << 10;
    std::vector<std::size_t> block_ends;
    for_each_block_in_order<std::vector<std::size_t>>(
        sheet.row_count, ROWS_PER_BLOCK, sheet.threads,
        [&](std::size_t begin, std::size_t end, std::vector<std::size_t>& ends) {
          std::vector<CellView> row_cells;
          std::size_t text_bytes = 0;
          for (std::size_t i = begin; i < end; ++i) {
            sheet.produce_row(i, row_cells);
            std::size_t row_bytes = 0;
            for (const CellView& cell : row_cells) {
              if (const auto* text = std::get_if<std::string_view>(&cell)) {
                row_bytes += text->size();
              }
            }
            if (i != begin && text_bytes + row_bytes > BLOCK_TEXT_BYTES) {
              ends.push_back(i);
              text_bytes = 0;
            }
            text_bytes += row_bytes;
          }
          ends.push_back(end);
        },
        [&](std::vector<std::size_t>& ends) {
          block_ends.insert(block_ends.end(), ends.begin(), ends.end());
        });
    std::size_t taken = 0;
    for_each_block_in_order<std::string>(
        block_ends.size(), 1, sheet.threads,
        [&](std::size_t block, std::size_t, std::string& xml) {
          std::vector<CellView> row_cells;
          const std::size_t begin = block == 0 ? 0 : block_ends[block - 1];
          for (std::size_t i = begin; i < block_ends[block]; ++i) append_row(i, row_cells, xml);
        },
        [&](std::string& xml) {
          if (out.empty()) {
            out.swap(xml);
          } else {
            out += xml;
          }
          if (out.size() >= piece_size) flush(out);
          tell_written(block_ends[taken++]);
        });
  }
  tell_written(sheet.row_count);

  out += "</sheetData><autoFilter ref=\"A1:";
  out += column_names.back();
  append_number_text(out, static_cast<std::int64_t>(std::max<std::size_t>(sheet.row_count, 1)));
  out += "\"/></worksheet>";
  flush(out);
}

std::string streamed_sheet_xml(const StreamedSheet& sheet) {
  std::string out;
  generate_sheet_xml(sheet, out, std::numeric_limits<std::size_t>::max(), [](std::string&) {});
  return out;
}

}  // namespace ledgerloom
