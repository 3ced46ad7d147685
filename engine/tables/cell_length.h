// The longest text a worksheet cell holds, and the check that keeps longer input texts out of the
// workbooks the tools write.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "engine/tables/table.h"

namespace ledgerloom {

// Characters a worksheet cell holds at most, counted as spreadsheet programs count them: in
// UTF-16 code units, so a character above U+FFFF counts two. A longer cell is refused or cut by
// common readers.
inline constexpr std::size_t MAX_CELL_CHARACTERS = 32767;

// The length of `text` (UTF-8) as `MAX_CELL_CHARACTERS` counts it.
std::size_t cell_characters(std::string_view text);

// A list the tools compose into one cell of their own (names joined by `separator`), kept within
// `budget` cell characters: the items joined, followed by `more(n)` for the n items that were
// left out (`more(0)` when none was). Items are shown whole from the front while the text fits;
// when not even the first one does, it is cut at a character and ends in "…" (an ellipsis). So
// the result never exceeds `budget` unless `more` alone does; `more` must give shorter texts
// for smaller counts.
std::string join_within_cell(std::span<const std::string> items, std::string_view separator,
                             std::size_t budget,
                             const std::function<std::string(std::size_t left_out)>& more);

// Raises, for the first text longer than `MAX_CELL_CHARACTERS` among the headers of `table` and
// then, row by row, its cells under `columns` (headers of the table; unknown ones are skipped):
// "Row {n} of {file} holds {k} characters in column '{header}', more than the 32,767 a
// worksheet cell can hold. Shorten that cell and run again." (n the row's source row number), or
// for a header "Column {i} of {file} is headed by {k} characters, more than ...". Returns when
// there is none. Takes time in proportion to the headers and the table's overlong cells
// (`Table::overlong_cells`), not to its cells.
void refuse_overlong_cells(const Table& table, std::string_view file,
                           std::span<const std::string> columns);
// The same over every column of `table`.
void refuse_overlong_cells(const Table& table, std::string_view file);

}  // namespace ledgerloom
