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
  for (std::size_t r = 0; r < table.size(); ++r) {
    for (std::size_t c : indexes) {
      const std::string_view cell = table.cell(r, c);
      if (!may_be_too_long(cell)) continue;
      const std::size_t length = cell_characters(cell);
      if (length > MAX_CELL_CHARACTERS) {
        throw Error("Row " + std::to_string(table.row(r).source_row_number()) + " of " +
                    std::string(file) + " holds " + std::to_string(length) +
                    " characters in column '" + headers[c] + "'" + std::string(BEYOND_A_CELL));
      }
    }
  }
}

void refuse_overlong_cells(const Table& table, std::string_view file) {
  refuse_overlong_cells(table, file, table.columns());
}

}  // namespace ledgerloom
