/*
 * Stores rows compactly as they are added and finds their cells again. Each `add_row` fills
 * `pending_` in key order, and `store_row` writes it to the last part: texts to the arena, cell
 * ends to `cell_slots`, the row's flags and first word to `row_slots`. Reading goes the other way:
 * `locate` picks the part, `find_slot` the position, and two neighbouring ends bound the text.
 * Tables built apart join by moving their parts, so `finish` must run before reading to build the
 * index `locate` needs for several parts.
 */
#include "engine/tables/table.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/base/error.h"
#include "engine/tables/cell_length.h"

namespace ledgerloom {

std::string_view Row::operator[](std::size_t column) const { return table_->cell(index_, column); }

std::optional<std::string_view> Row::get(std::string_view header) const {
  auto column = table_->find_column(header);
  // The surplus key is a column of the table that only some rows hold, so the row is asked too; a
  // row without it gives absent, not empty text.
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

std::vector<std::string> Table::header_list() const {
  if (row_count_ == 0) return {};
  std::vector<std::string> headers(columns_.begin(), columns_.begin() + width_);
  // A later row may have added the surplus key, so row 0 is asked whether it holds it. `has_key`
  // is false when no such key exists, which keeps the index in range.
  if (has_key(0, width_)) headers.push_back(columns_[width_]);
  return headers;
}

std::optional<std::size_t> Table::Part::find_slot(std::size_t row, std::size_t column) const {
  const std::uint64_t flags = row_slots[row];
  const std::uint64_t first = flags & ~ROW_FLAGS;
  const bool wide = (flags & WIDE_ROW) != 0;
  // The next row's first word ends this row. Six words are six narrow slots or three wide ones.
  const std::size_t count = ((row_slots[row + 1] & ~ROW_FLAGS) - first) >> (wide ? 1 : 0);
  if ((flags & SPARSE_ROW) == 0) {
    // A dense row has a slot for each column up to its last, so column and position are the same.
    if (column < count) return column;
    return std::nullopt;
  }
  // The ends of the listed cells, then their columns in ascending order.
  const std::size_t listed = count / 2;
  std::size_t low = 0;
  std::size_t high = listed;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    // With listed columns 3, 40 and 90, a search for 40 ends at `low` = 1, which is also the
    // position of that cell's end.
    if (slot(first, listed + middle, wide) < column) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == listed || slot(first, listed + low, wide) != column) return std::nullopt;
  return low;
}

std::string_view Table::cell_of_any_row(std::size_t row, std::size_t column) const {
  const auto [part, local] = locate(row);
  const auto found = part->find_slot(local, column);
  if (!found) return {};
  const std::uint64_t first = part->row_slots[local] & ~ROW_FLAGS;
  const bool wide = (part->row_slots[local] & WIDE_ROW) != 0;
  // Only ends are stored, so a cell begins where the stored cell before it ends; in a sparse row
  // that is the previous listed cell, not the previous column.
  const std::uint32_t begin = *found == 0 ? 0 : part->slot(first, *found - 1, wide);
  const std::uint32_t end = part->slot(first, *found, wide);
  return std::string_view(part->text).substr(part->row_start[local] + begin, end - begin);
}

bool Table::has_key(std::size_t row, std::size_t column) const {
  if (row >= row_count_) return false;
  if (column < width_) return true;
  if (column != width_ || column >= columns_.size()) return false;
  const auto [part, local] = locate(row);
  // The surplus cell is stored even when empty, so finding a slot proves that the row holds the
  // key.
  return part->find_slot(local, column).has_value();
}

std::optional<std::size_t> Table::find_column(std::string_view header) const {
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (columns_[c] == header) return c;
  }
  return std::nullopt;
}

TableBuilder::TableBuilder(std::vector<std::string> keys) {
  // Column numbers are stored in 32 bits; one more key is the surplus key.
  if (keys.size() >= std::numeric_limits<std::uint32_t>::max()) {
    throw Error("A table may have at most " +
                std::to_string(std::numeric_limits<std::uint32_t>::max() - 1) + " columns.");
  }
  table_.width_ = keys.size();
  table_.columns_ = std::move(keys);
  // `store_row` writes to the last part, so one must exist from the start.
  table_.parts_.emplace_back();
}

void TableBuilder::reserve_text(std::size_t bytes) { table_.parts_.back().text.reserve(bytes); }

void TableBuilder::shrink_to_fit() {
  Table::Part& part = table_.parts_.back();
  part.text.shrink_to_fit();
  part.row_start.shrink_to_fit();
  part.row_slots.shrink_to_fit();
  part.cell_slots.shrink_to_fit();
}

template <typename Cells>
void TableBuilder::append(const Cells& cells, std::optional<std::string_view> surplus) {
  const Table& t = table_;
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
  pending_.clear();
  const std::size_t given = std::min(cells.size(), t.width_);
  for (std::size_t c = 0; c < given; ++c) {
    // The column's own cell gives way to the surplus; keeping both would put the same key in
    // `pending_` twice.
    if (surplus && c == empty_key) continue;
    const std::string_view text(cells[c]);
    if (!text.empty()) pending_.push_back({c, text});
  }
  if (surplus) {
    // The surplus cell is kept even when empty: under the extra key, it is what marks the row.
    const KeyedCell cell{empty_key, *surplus};
    pending_.insert(
        std::upper_bound(pending_.begin(), pending_.end(), cell,
                         [](const KeyedCell& a, const KeyedCell& b) { return a.key < b.key; }),
        cell);
    // Only the first row with surplus adds the key; later ones find it there.
    if (empty_key == t.width_ && table_.columns_.size() == t.width_) {
      table_.columns_.emplace_back();
    }
  }
  store_row();
}

void TableBuilder::store_row() {
  Table& table = table_;
  Table::Part& t = table.parts_.back();
  const std::uint64_t start = t.text.size();
  t.row_start.push_back(start);
  const std::size_t listed = pending_.size();
  const std::size_t reach = listed == 0 ? 0 : pending_.back().key + 1;
  // Picks the form with fewer slots, two per listed cell or one per column reached. Cells in
  // columns 0 and 9 give 4 < 10, so sparse; columns 0, 1 and 3 give 6 against 4, so dense.
  const bool sparse = 2 * listed < reach;
  std::uint64_t length = 0;
  for (const auto& cell : pending_) {
    length += cell.text.size();
    // A code unit takes at least one byte, so only longer texts need counting.
    if (cell.text.size() > MAX_CELL_CHARACTERS) {
      const std::size_t characters = cell_characters(cell.text);
      if (characters > MAX_CELL_CHARACTERS) {
        // `row_count_` is raised only at the end, so here it is still this row's own index.
        table.overlong_cells_.push_back({table.row_count_, cell.key, characters});
      }
    }
  }
  if (length > std::numeric_limits<std::uint32_t>::max()) {
    throw Error("A row of the table holds more than 4 GiB of text.");
  }
  constexpr std::uint64_t NARROW = std::numeric_limits<std::uint16_t>::max();
  // The largest values decide the width: the last end equals `length`, and a sparse row's last
  // column is `reach - 1`. A text of 70000 bytes needs two words, its last end stored as 4464 and
  // then 1.
  const bool wide = length > NARROW || (sparse && reach - 1 > NARROW);
  // The row's words and text are sized once and written in place.
  const std::uint64_t first = t.cell_slots.size();
  t.cell_slots.resize(first + (sparse ? 2 * listed : reach) * (wide ? 2 : 1));
  t.text.resize(start + length);
  // Both pointers are taken after the resizes, which may move the storage.
  std::uint16_t* slot = t.cell_slots.data() + first;
  char* const text = t.text.data() + start;
  std::uint32_t end = 0;  // of the text stored so far, from the row's start
  const auto store = [&](std::uint32_t value) {
    *slot++ = static_cast<std::uint16_t>(value);
    if (wide) *slot++ = static_cast<std::uint16_t>(value >> 16);
  };
  const auto store_text = [&](std::string_view cell) {
    // An empty view may hold a null pointer, which `memcpy` must not be given.
    if (!cell.empty()) std::memcpy(text + end, cell.data(), cell.size());
    end += static_cast<std::uint32_t>(cell.size());
    store(end);
  };
  if (sparse) {
    for (const auto& cell : pending_) store_text(cell.text);
    for (const auto& cell : pending_) store(static_cast<std::uint32_t>(cell.key));
  } else {
    std::size_t next = 0;
    for (const auto& cell : pending_) {
      // An empty cell repeats the end before it and so has length zero: "ab" in column 0 and "c"
      // in column 2 store 2, 2, 3.
      for (; next < cell.key; ++next) store(end);  // empty cells before it
      store_text(cell.text);
      ++next;
    }
  }
  // The last entry already holds this row's first word, pushed as the end of the row before; it
  // now gains the flags, and a new plain end follows for the next row.
  t.row_slots.back() = first | (sparse ? Table::SPARSE_ROW : 0) | (wide ? Table::WIDE_ROW : 0);
  t.row_slots.push_back(t.cell_slots.size());
  ++table.row_count_;
}

void TableBuilder::add_row(std::span<const std::string_view> cells,
                           std::optional<std::string_view> surplus) {
  append(cells, surplus);
}

void TableBuilder::add_row(std::span<const std::string> cells,
                           std::optional<std::string_view> surplus) {
  append(cells, surplus);
}

void TableBuilder::add_row(std::span<const KeyedCell> cells) {
  pending_.clear();
  for (const auto& cell : cells) {
    // Order is kept as given: `store_row` takes the last cell's key as the highest.
    if (!cell.text.empty()) pending_.push_back(cell);
  }
  store_row();
}

void TableBuilder::append(Table&& rows) {
  Table& t = table_;
  // Only the surplus key can make the other's keys more.
  if (rows.columns_.size() > t.columns_.size()) t.columns_ = std::move(rows.columns_);
  for (Table::OverlongCell cell : rows.overlong_cells_) {
    // Shifted by the rows present before the join, so this must come before the loop below raises
    // `row_count_`.
    cell.row += t.row_count_;
    t.overlong_cells_.push_back(cell);
  }
  // Rows stored after this go on into the last part appended, which keeps them in order.
  for (Table::Part& part : rows.parts_) {
    if (part.row_start.empty()) continue;
    part.first_row = t.row_count_;
    t.row_count_ += part.row_start.size();
    t.parts_.push_back(std::move(part));
  }
}

Table TableBuilder::finish() && {
  Table& t = table_;
  if (t.parts_.size() > 1) {
    // Drops the builder's first part if rows came only from joined tables.
    std::erase_if(t.parts_, [](const Table::Part& part) { return part.row_start.empty(); });
    for (std::size_t k = 0; k < t.parts_.size(); ++k) {
      // Each group of 256 rows gets the part holding its first row. Parts ending at rows 100, 300
      // and 600 give groups 0, 1 and 2 the parts 0, 1 and 2; `locate` steps on from there, so row
      // 150 starts at part 0 and moves to part 1.
      while ((t.part_of_group_.size() << Table::GROUP_SHIFT) < t.parts_[k].end_row()) {
        t.part_of_group_.push_back(static_cast<std::uint32_t>(k));
      }
    }
  }
  return std::move(table_);
}

}  // namespace ledgerloom
