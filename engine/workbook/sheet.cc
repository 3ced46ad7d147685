/*
 * Turns stored cell values into the row sources a writer pulls from, and does the row arithmetic
 * around them. A streamed sheet either borrows its rows from the caller or shares ownership of
 * them, and its producer fills the caller's vector with views into those rows. The remaining
 * functions total the rows, chain progress across sheets and find and describe a sheet that is too
 * long.
 */
#include "engine/workbook/sheet.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace ledgerloom {

CellView view_of(const CellValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return std::string_view(*text);
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return *whole;
  if (const auto* fraction = std::get_if<double>(&value)) return *fraction;
  if (const auto* formula = std::get_if<Formula>(&value)) {
    return FormulaView{formula->expression, formula->value, formula->four_decimals};
  }
  return std::monostate();
}

StreamedSheet stream_sheet(const Sheet& sheet) { return stream_sheet(sheet.name, sheet.rows); }

StreamedSheet stream_sheet(std::string name, const std::vector<SheetRow>& sheet_rows) {
  std::size_t column_count = 0;
  for (const SheetRow& row : sheet_rows) column_count = std::max(column_count, row.size());
  // The producer keeps this pointer, so the vector must stay in place and unchanged while the
  // sheet is in use.
  const std::vector<SheetRow>* rows = &sheet_rows;
  StreamedSheet streamed{std::move(name), rows->size(), column_count,
                         [rows](std::size_t index, std::vector<CellView>& cells) {
                           const SheetRow& row = (*rows)[index];
                           // The vector is reused between rows: resizing drops cells left from a
                           // longer row, and the loop overwrites the rest.
                           cells.resize(row.size());
                           for (std::size_t j = 0; j < row.size(); ++j) cells[j] = view_of(row[j]);
                         }};
  for (const SheetRow& row : sheet_rows) {
    for (const CellValue& cell : row) {
      const auto* formula = std::get_if<Formula>(&cell);
      if (formula && formula->four_decimals) streamed.four_decimals = true;
    }
  }
  return streamed;
}

StreamedSheet stream_sheet(Sheet&& sheet) {
  // std::function needs a copyable callable, so copies of the producer share one sheet. Its
  // address stays fixed, which keeps the inner producer's pointer good.
  auto held = std::make_shared<const Sheet>(std::move(sheet));
  StreamedSheet streamed = stream_sheet(*held);
  streamed.produce_row = [held, rows = std::move(streamed.produce_row)](
                             std::size_t index, std::vector<CellView>& cells) {
    rows(index, cells);
  };
  return streamed;
}

std::uint64_t total_rows(const std::vector<StreamedSheet>& sheets) {
  std::uint64_t rows = 0;
  for (const StreamedSheet& sheet : sheets) rows += sheet.row_count;
  return rows;
}

std::uint64_t count_rows_written(std::vector<StreamedSheet>& sheets, Progress& progress,
                                 std::uint64_t before) {
  for (StreamedSheet& sheet : sheets) {
    // `before` is captured by value, giving each sheet its own offset: from 100, sheets of 10 and
    // 5 rows count on from 100 and 110, and 115 is returned.
    sheet.rows_written = [&progress, before](std::size_t rows) { progress.advance(before + rows); };
    before += sheet.row_count;
  }
  return before;
}

namespace {

std::string with_thousands(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: 1048577 gets one before index 1
    // (six left) and index 4 (three left), giving 1,048,577. The test on i keeps 123456 from
    // starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

const StreamedSheet* overfull_sheet(const std::vector<StreamedSheet>& sheets) {
  for (const StreamedSheet& sheet : sheets) {
    // Exactly MAX_SHEET_ROWS still fits. The pointer returned refers into `sheets`.
    if (sheet.row_count > MAX_SHEET_ROWS) return &sheet;
  }
  return nullptr;
}

std::string overfull_sheet_text(const StreamedSheet& sheet) {
  return "The \"" + sheet.name + "\" sheet would hold " + with_thousands(sheet.row_count) +
         " rows, more than a worksheet holds (" + with_thousands(MAX_SHEET_ROWS) +
         ", header row included), so nothing was written.";
}

}  // namespace ledgerloom
