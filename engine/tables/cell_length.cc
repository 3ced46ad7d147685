#include "engine/tables/cell_length.h"

#include <optional>
#include <vector>

#include "engine/base/error.h"

namespace ledgerloom {
namespace {

constexpr std::string_view BEYOND_A_CELL =
    ", more than the 32,767 a worksheet cell can hold. Shorten that cell and run again.";

bool may_be_too_long(std::string_view text) {
  // A code unit takes at least one byte, so shorter texts need no counting.
  return text.size() > MAX_CELL_CHARACTERS;
}

}  // namespace

std::size_t cell_characters(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++units;  // a lead byte: one character
    if (c >= 0xF0) ++units;           // four bytes: beyond U+FFFF, two code units
  }
  return units;
}

std::string join_within_cell(std::span<const std::string> items, std::string_view separator,
                             std::size_t budget,
                             const std::function<std::string(std::size_t left_out)>& more) {
  const std::size_t separator_length = cell_characters(separator);
  std::string out;
  std::size_t used = 0;
  std::size_t shown = 0;
  for (; shown < items.size(); ++shown) {
    const std::size_t length = (shown ? separator_length : 0) + cell_characters(items[shown]);
    // The rest must still be counted after this item, or the whole list must end here.
    const std::size_t after = shown + 1 == items.size()
                                  ? cell_characters(more(0))
                                  : cell_characters(more(items.size() - shown - 1));
    if (used + length + after > budget) break;
    if (shown) out += separator;
    out += items[shown];
    used += length;
  }
  if (shown == 0 && !items.empty()) {
    // Not even the first item fits: as much of it as leaves room for the ellipsis and the count.
    constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // …
    const std::size_t tail = cell_characters(more(items.size() - 1)) + 1;
    const std::size_t room = budget > tail ? budget - tail : 0;
    std::string_view first = items[0];
    std::size_t units = 0;
    std::size_t end = 0;
    while (end < first.size()) {
      std::size_t next = end + 1;
      while (next < first.size() && (static_cast<unsigned char>(first[next]) & 0xC0) == 0x80) {
        ++next;
      }
      const std::size_t width = static_cast<unsigned char>(first[end]) >= 0xF0 ? 2 : 1;
      if (units + width > room) break;
      units += width;
      end = next;
    }
    out.assign(first.substr(0, end));
    out += ELLIPSIS;
    shown = 1;
  }
  out += more(items.size() - shown);
  return out;
}

void refuse_overlong_cells(const Table& table, std::string_view file,
                           std::span<const std::string> columns) {
  const std::vector<std::string>& headers = table.columns();
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (!may_be_too_long(headers[i])) continue;
    const std::size_t length = cell_characters(headers[i]);
    if (length > MAX_CELL_CHARACTERS) {
      throw Error("Column " + std::to_string(i + 1) + " of " + std::string(file) +
                  " is headed by " + std::to_string(length) + " characters" +
                  std::string(BEYOND_A_CELL));
    }
  }
  std::vector<std::size_t> indexes;
  for (const std::string& column : columns) {
    if (std::optional<std::size_t> index = table.find_column(column)) indexes.push_back(*index);
  }
  // The table noted its overlong cells as it stored them; the first row with one under the
  // columns asked for names the first of those columns in their given order.
  const std::vector<Table::OverlongCell>& overlong = table.overlong_cells();
  for (std::size_t first = 0; first < overlong.size();) {
    std::size_t end = first;
    while (end < overlong.size() && overlong[end].row == overlong[first].row) ++end;
    for (std::size_t c : indexes) {
      for (std::size_t k = first; k < end; ++k) {
        if (overlong[k].column != c) continue;
        throw Error("Row " + std::to_string(table.row(overlong[k].row).source_row_number()) +
                    " of " + std::string(file) + " holds " +
                    std::to_string(overlong[k].characters) + " characters in column '" +
                    headers[c] + "'" + std::string(BEYOND_A_CELL));
      }
    }
    first = end;
  }
}

void refuse_overlong_cells(const Table& table, std::string_view file) {
  refuse_overlong_cells(table, file, table.columns());
}

}  // namespace ledgerloom
