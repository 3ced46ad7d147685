/*
 * Keeps the text of a table in one string and finds cells by offsets instead of storing a string
 * per cell. For each row there is a 64-bit start, and for each regular cell a 32-bit end counted
 * from that start. Fields beyond the headers go into a separate list ordered by row number, shown
 * as one extra column with an empty heading. `TableBuilder` appends rows and then gives the table
 * up; `Row` reads through a pointer to its table, which must outlive it.
 */
#include "engine/table.h"

#include <algorithm>
#include <limits>

#include "engine/error.h"

namespace ledgerloom {

std::string_view Row::operator[](std::size_t column) const { return table_->cell(index_, column); }

// Tells a missing key from an empty cell: an unknown header, or the extra column in a row without
// surplus, gives no value, while an empty cell gives empty text.
std::optional<std::string_view> Row::get(std::string_view header) const {
  auto column = table_->find_column(header);
  if (!column || !table_->has_key(index_, *column)) return std::nullopt;
  return table_->cell(index_, *column);
}

std::string_view Row::cell_or_empty(const std::optional<std::string>& header) const {
  if (!header) return {};
  return get(*header).value_or(std::string_view{});
}

std::vector<std::string_view> Row::keys() const {
  std::vector<std::string_view> keys;
  for (std::size_t c = 0; c < table_->columns().size(); ++c) {
    if (table_->has_key(index_, c)) keys.push_back(table_->columns()[c]);
  }
  return keys;
}

// Follows the first row: a table without rows has no headers here, and the extra column is listed
// only if row 0 has surplus, even when later rows do.
std::vector<std::string> Table::header_list() const {
  if (row_count_ == 0) return {};
  std::vector<std::string> headers(columns_.begin(), columns_.begin() + width_);
  if (has_key(0, width_)) headers.push_back(columns_[width_]);
  return headers;
}

std::string_view Table::cell(std::size_t row, std::size_t column) const {
  if (row >= row_count_) return {};
  if (column < width_) {
    const std::size_t first = row * width_;
    // A cell begins where the one before it ends. With width 3, row 1, column 2 runs from
    // `cell_end_[4]` to `cell_end_[5]`, both counted from `row_start_[1]`.
    const std::uint32_t begin = column == 0 ? 0 : cell_end_[first + column - 1];
    const std::uint32_t end = cell_end_[first + column];
    return std::string_view(text_).substr(row_start_[row] + begin, end - begin);
  }
  if (column == width_ && column < columns_.size()) {
    // Binary search works because rows are only ever appended, which leaves the surplus entries in
    // ascending row order.
    auto it = std::lower_bound(surplus_.begin(), surplus_.end(), row,
                               [](const auto& entry, std::size_t r) { return entry.first < r; });
    if (it != surplus_.end() && it->first == row) return it->second;
  }
  return {};
}

bool Table::has_key(std::size_t row, std::size_t column) const {
  if (row >= row_count_) return false;
  if (column < width_) return true;
  if (column != width_ || column >= columns_.size()) return false;
  return std::binary_search(surplus_.begin(), surplus_.end(),
                            std::pair<std::size_t, std::string>(row, std::string()),
                            [](const auto& a, const auto& b) { return a.first < b.first; });
}

// The first match wins, so a regular column with an empty heading hides the extra one.
std::optional<std::size_t> Table::find_column(std::string_view header) const {
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (columns_[c] == header) return c;
  }
  return std::nullopt;
}

TableBuilder::TableBuilder(std::vector<std::string> keys) {
  table_.width_ = keys.size();
  table_.columns_ = std::move(keys);
}

void TableBuilder::reserve_text(std::size_t bytes) { table_.text_.reserve(bytes); }

// `cells` must hold at least as many entries as there are keys, since they are indexed without a
// check.
template <typename Cells>
void TableBuilder::append(const Cells& cells, std::optional<std::string_view> surplus) {
  Table& t = table_;
  // Where a key is itself empty text, surplus fields take that column's place and value.
  std::size_t empty_key = t.width_;
  if (surplus) {
    for (std::size_t c = 0; c < t.width_; ++c) {
      if (t.columns_[c].empty()) {
        empty_key = c;
        break;
      }
    }
  }
  const std::uint64_t start = t.text_.size();
  t.row_start_.push_back(start);
  for (std::size_t c = 0; c < t.width_; ++c) {
    std::string_view value = (surplus && c == empty_key) ? *surplus : std::string_view(cells[c]);
    t.text_.append(value);
    const std::uint64_t end = t.text_.size() - start;
    // End offsets are stored in 32 bits, so the limit applies to a single row; the whole text may
    // grow beyond it.
    if (end > std::numeric_limits<std::uint32_t>::max()) {
      throw Error("A row of the table holds more than 4 GiB of text.");
    }
    t.cell_end_.push_back(static_cast<std::uint32_t>(end));
  }
  if (surplus && empty_key == t.width_) {
    // The extra column is created once, by the first row that needs it. Rows without surplus get
    // no entry, which is how `has_key` tells them apart.
    if (t.columns_.size() == t.width_) t.columns_.emplace_back();
    t.surplus_.emplace_back(t.row_count_, std::string(*surplus));
  }
  ++t.row_count_;
}

void TableBuilder::add_row(std::span<const std::string_view> cells,
                           std::optional<std::string_view> surplus) {
  append(cells, surplus);
}

void TableBuilder::add_row(std::span<const std::string> cells,
                           std::optional<std::string_view> surplus) {
  append(cells, surplus);
}

Table TableBuilder::finish() && { return std::move(table_); }

}  // namespace ledgerloom
