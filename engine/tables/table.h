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

// Held compactly: every cell text lives in one arena, and each row stores only the ends of its
// cells up to its last non-empty one, or, when its non-empty cells are few and far apart, their
// ends and columns; so memory follows the cells a file holds, not rows times columns. The keys
// are stored once. A delimited file's record with surplus fields gets one extra key, empty text,
// after the others: `columns()` then lists that key last, and only the rows that had surplus hold
// it.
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

 private:
  friend class TableBuilder;

  // Marks, in `row_slots_`, a row stored as the ends of its listed cells followed by their
  // columns; other rows store the end of every cell from the first to the last they keep.
  static constexpr std::uint64_t SPARSE_ROW = std::uint64_t{1} << 63;
  // Marks a row whose slots take two 16-bit words each, low word first: one whose text or, for a
  // sparse row, whose last column does not fit in 16 bits. Nearly every row fits, so most cells
  // cost two bytes of index.
  static constexpr std::uint64_t WIDE_ROW = std::uint64_t{1} << 62;
  static constexpr std::uint64_t ROW_FLAGS = SPARSE_ROW | WIDE_ROW;

  // Value of slot `k` of the row whose slots begin at word `first`.
  std::uint32_t slot(std::uint64_t first, std::size_t k, bool wide) const {
    if (!wide) return cell_slots_[first + k];
    return cell_slots_[first + 2 * k] | std::uint32_t{cell_slots_[first + 2 * k + 1]} << 16;
  }
  // Position of a column's cell among the row's stored cell ends, if the row stores it.
  std::optional<std::size_t> find_slot(std::size_t row, std::size_t column) const;

  std::vector<std::string> columns_;
  std::size_t header_row_ = 1;
  std::size_t width_ = 0;  // columns every row holds; a surplus key, if any, is columns_[width_]
  std::size_t row_count_ = 0;
  std::string text_;
  std::vector<std::uint64_t> row_start_;     // offset of each row's first cell in text_
  std::vector<std::uint64_t> row_slots_{0};  // row r's words: [row_slots_[r], row_slots_[r+1])
  std::vector<std::uint16_t> cell_slots_;    // cell ends relative to their row's start; columns
};

inline std::size_t Row::source_row_number() const { return table_->header_row() + 1 + index_; }

// Builds a table row by row. The keys are distinct texts in order.
class TableBuilder {
 public:
  explicit TableBuilder(std::vector<std::string> keys);

  // An upper bound of the cell text to come, so the arena need not grow by copying.
  void reserve_text(std::size_t bytes);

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
