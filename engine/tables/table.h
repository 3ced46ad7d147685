// A table read from one input file: its header keys and its data rows of cleaned cell text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ledgerloom {

class Table;

// One data row: a view of its table's cells, addressed by column index or by header text.
// Valid while its table lives.
class Row {
 public:
  Row(const Table& table, std::size_t index) : table_(&table), index_(index) {}

  std::size_t index() const { return index_; }
  // Source row number: the row after the header's (`Table::header_row`), counting on by one for
  // every row the table holds; with the header in row 1 the first data row is 2.
  std::size_t source_row_number() const;

  // Cell of a column index, empty text when the row does not hold that key.
  std::string_view operator[](std::size_t column) const;
  // Cell under a header text; absent when the row has no such key.
  std::optional<std::string_view> get(std::string_view header) const;
  // Cell under a header that may be absent (no column): empty text when absent.
  std::string_view cell_or_empty(const std::optional<std::string>& header) const;

  // Keys of this row in order (the table's columns, plus the surplus key where this row has one).
  std::vector<std::string_view> keys() const;

 private:
  const Table* table_;
  std::size_t index_;
};

// Held compactly: every cell text lives in an arena, and each row stores only the ends of its
// cells up to its last non-empty one, or, when its non-empty cells are few and far apart, their
// ends and columns; so memory follows the cells a file holds, not rows times columns. The keys
// are stored once. A delimited file's record with surplus fields gets one extra key, empty text,
// after the others: `columns()` then lists that key last, and only the rows that had surplus hold
// it. The rows may lie in several parts, each with its own arena, so that tables built apart (on
// several threads) join without copying their cells.
class Table {
 public:
  Table() = default;

  // Every key that any row holds, in order.
  const std::vector<std::string>& columns() const { return columns_; }
  // The header list: the keys of the first row, in order (empty for a table without rows).
  std::vector<std::string> header_list() const;

  std::size_t size() const { return row_count_; }
  bool empty() const { return row_count_ == 0; }
  Row row(std::size_t index) const { return Row(*this, index); }

  // Cell text of a row and column index; empty text where the row does not hold that key.
  std::string_view cell(std::size_t row, std::size_t column) const;
  // Whether the row holds the key of that column (false only for the surplus key).
  bool has_key(std::size_t row, std::size_t column) const;
  // Index of a key, compared exactly.
  std::optional<std::size_t> find_column(std::string_view header) const;

  // The row of the file that held the headers: 1 unless the rows above it were skipped.
  std::size_t header_row() const { return header_row_; }
  void set_header_row(std::size_t row) { header_row_ = row; }

  // A stored cell longer than a worksheet cell holds (`MAX_CELL_CHARACTERS`, counted by
  // `cell_characters`, engine/tables/cell_length.h).
  struct OverlongCell {
    std::size_t row;
    std::size_t column;
    std::size_t characters;
  };
  // Every such cell, by row and then by column; noted as the rows are stored, so that finding
  // them takes no pass over the cells.
  const std::vector<OverlongCell>& overlong_cells() const { return overlong_cells_; }

 private:
  friend class TableBuilder;

  // Marks, in `row_slots`, a row stored as the ends of its listed cells followed by their
  // columns; other rows store the end of every cell from the first to the last they keep.
  static constexpr std::uint64_t SPARSE_ROW = std::uint64_t{1} << 63;
  // Marks a row whose slots take two 16-bit words each, low word first: one whose text or, for a
  // sparse row, whose last column does not fit in 16 bits. Nearly every row fits, so most cells
  // cost two bytes of index.
  static constexpr std::uint64_t WIDE_ROW = std::uint64_t{1} << 62;
  static constexpr std::uint64_t ROW_FLAGS = SPARSE_ROW | WIDE_ROW;

  // Consecutive rows and their arena.
  struct Part {
    std::size_t first_row = 0;  // in the table
    std::string text;
    std::vector<std::uint64_t> row_start;     // offset of each row's first cell in text
    std::vector<std::uint64_t> row_slots{0};  // row r's words: [row_slots[r], row_slots[r+1])
    std::vector<std::uint16_t> cell_slots;    // cell ends relative to their row's start; columns

    std::size_t end_row() const { return first_row + row_start.size(); }
    // Value of slot `k` of the row whose slots begin at word `first`.
    std::uint32_t slot(std::uint64_t first, std::size_t k, bool wide) const {
      if (!wide) return cell_slots[first + k];
      return cell_slots[first + 2 * k] | std::uint32_t{cell_slots[first + 2 * k + 1]} << 16;
    }
    // Position of a column's cell among the row's stored cell ends, if the row stores it (`row`
    // counted in this part).
    std::optional<std::size_t> find_slot(std::size_t row, std::size_t column) const;
  };
  // `cell` for a row of any form.
  std::string_view cell_of_any_row(std::size_t row, std::size_t column) const;
  // The part that holds a row of the table, and the row's index in it.
  std::pair<const Part*, std::size_t> locate(std::size_t row) const {
    if (parts_.size() == 1) return {&parts_.front(), row};
    std::size_t k = part_of_group_[row >> GROUP_SHIFT];
    while (row >= parts_[k].end_row()) ++k;
    return {&parts_[k], row - parts_[k].first_row};
  }
  // Rows are looked up in groups of 2^GROUP_SHIFT: the part of a group's first row is kept, and
  // a group's other rows lie in that part or in the few after it.
  static constexpr unsigned GROUP_SHIFT = 8;

  std::vector<std::string> columns_;
  std::size_t header_row_ = 1;
  std::size_t width_ = 0;  // columns every row holds; a surplus key, if any, is columns_[width_]
  std::size_t row_count_ = 0;
  std::vector<Part> parts_;                   // none empty once finished
  std::vector<std::uint32_t> part_of_group_;  // with several parts
  std::vector<OverlongCell> overlong_cells_;
};

inline std::size_t Row::source_row_number() const { return table_->header_row() + 1 + index_; }

inline std::string_view Table::cell(std::size_t row, std::size_t column) const {
  if (row >= row_count_ || column > width_) return {};
  // Most rows list every cell up to their last, each end in one word: read here, without a call.
  const auto [part, local] = locate(row);
  const std::uint64_t first = part->row_slots[local];
  if ((first & ROW_FLAGS) != 0) return cell_of_any_row(row, column);
  if (column >= (part->row_slots[local + 1] & ~ROW_FLAGS) - first) return {};
  const std::uint16_t* ends = part->cell_slots.data() + first;
  const std::uint32_t begin = column == 0 ? 0 : ends[column - 1];
  return std::string_view(part->text).substr(part->row_start[local] + begin, ends[column] - begin);
}

// Builds a table row by row. The keys are distinct texts in order.
class TableBuilder {
 public:
  explicit TableBuilder(std::vector<std::string> keys);

  // An upper bound of the cell text to come, so the arena need not grow by copying.
  void reserve_text(std::size_t bytes);
  // Gives back what the rows stored so far left unused of their storage: for a small table
  // assembled apart and kept long after, on another thread than the one it is joined on.
  void shrink_to_fit();

  // Appends one row; `cells` has one text per key, or fewer: the keys after them get empty text.
  // `surplus`, when given, is the row's cell under the extra empty key.
  void add_row(std::span<const std::string_view> cells,
               std::optional<std::string_view> surplus = std::nullopt);
  void add_row(std::span<const std::string> cells,
               std::optional<std::string_view> surplus = std::nullopt);

  // One cell of a row given by its key's index.
  struct KeyedCell {
    std::size_t key;
    std::string_view text;
  };
  // Appends one row from its cells in ascending key order, each key at most once; every other
  // key gets empty text. Takes time in proportion to the cells given, not to the keys.
  void add_row(std::span<const KeyedCell> cells);

  // Appends every row of `rows`, a table built with the same keys, after the rows added so far;
  // its storage is moved, not copied.
  void append(Table&& rows);

  Table finish() &&;

 private:
  template <typename Cells>
  void append(const Cells& cells, std::optional<std::string_view> surplus);
  // Stores the row of `pending_`.
  void store_row();

  Table table_;
  std::vector<KeyedCell> pending_;  // the cells of the row being added, reused for every row
};

}  // namespace ledgerloom
