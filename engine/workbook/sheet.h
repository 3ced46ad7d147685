// Worksheets to write: a name and rows of cell values, held whole or produced row by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/base/progress.h"

namespace ledgerloom {

// A formula with the value it gives, stored beside it so that a reader that does not calculate
// shows the same figure. The report's own sheets never hold one; only the opt-in sheets do.
struct Formula {
  std::string expression;  // without the leading "=", such as "SUM(B2:B9)"
  double value = 0;        // finite
  // Shown with four decimals instead of two (a percent that a return asks for to four places).
  bool four_decimals = false;

  friend bool operator==(const Formula&, const Formula&) = default;
};

// Empty, text, whole number, fractional number or formula. An empty text is written as an empty
// cell.
using CellValue = std::variant<std::monostate, std::string, std::int64_t, double, Formula>;
using SheetRow = std::vector<CellValue>;

struct Sheet {
  std::string name;
  std::vector<SheetRow> rows;
};

struct FormulaView {
  std::string_view expression;
  double value = 0;
  bool four_decimals = false;

  friend bool operator==(const FormulaView&, const FormulaView&) = default;
};

// A cell as a row source hands it over: the same kinds, with texts as views.
using CellView = std::variant<std::monostate, std::string_view, std::int64_t, double, FormulaView>;

// A sheet whose rows are made one at a time, when the writer needs them, so that a sheet of a
// million rows never exists whole as cell values.
struct StreamedSheet {
  std::string name;
  std::size_t row_count = 0;
  // Length of the longest row (the sheet's columns); no row may be longer.
  std::size_t column_count = 0;
  // Replaces the content of `cells` with the cells of the zero-based row. Rows are asked for in
  // order, the first ones possibly more than once; the views stay valid until the next call.
  std::function<void(std::size_t row, std::vector<CellView>& cells)> produce_row;
  // 0: as above. From 1 up: `produce_row` only reads what it shares, so rows may be asked for
  // out of order and on up to this many threads at once, each with its own `cells`; the part
  // written is the same for any number.
  std::size_t threads = 0;
  // When set, told now and then, on the writing thread, how many rows from the first are written
  // so far; last with `row_count`.
  std::function<void(std::size_t rows)> rows_written = {};
  // Whether some formula cell shows four decimals: the style sheet then carries that format. A
  // row source must say so itself; `stream_sheet` finds out from the rows.
  bool four_decimals = false;
};

// The most rows a worksheet holds, its header row included. A spreadsheet program keeps only
// this many of a longer sheet, without a word, so no longer sheet is ever written.
constexpr std::size_t MAX_SHEET_ROWS = 1048576;

// The first of `sheets` with more than MAX_SHEET_ROWS rows, or nullptr.
const StreamedSheet* overfull_sheet(const std::vector<StreamedSheet>& sheets);
// "The "{name}" sheet would hold {rows} rows, more than a worksheet holds (1,048,576, header row
// included), so nothing was written." with the counts in thousands.
std::string overfull_sheet_text(const StreamedSheet& sheet);

// The cell as a view into `value`.
CellView view_of(const CellValue& value);

// A row source over materialised rows, which must outlive it.
StreamedSheet stream_sheet(std::string name, const std::vector<SheetRow>& rows);
StreamedSheet stream_sheet(const Sheet& sheet);
// A row source that holds the sheet itself: for small sheets built only to be written.
StreamedSheet stream_sheet(Sheet&& sheet);

// The rows of all the sheets together.
std::uint64_t total_rows(const std::vector<StreamedSheet>& sheets);
// Has each sheet tell `progress` how many rows were written, counting on from `before` through
// the sheets in order; `progress` must outlive the sheets. Returns `before` plus their rows.
std::uint64_t count_rows_written(std::vector<StreamedSheet>& sheets, Progress& progress,
                                 std::uint64_t before);

}  // namespace ledgerloom
