// Worksheets to write: a name and rows of cell values.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace ledgerloom {

// Empty, text, whole number or fractional number. An empty text is written as an empty cell.
using CellValue = std::variant<std::monostate, std::string, std::int64_t, double>;
using SheetRow = std::vector<CellValue>;

struct Sheet {
  std::string name;
  std::vector<SheetRow> rows;
};

}  // namespace ledgerloom
