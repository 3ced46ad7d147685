#include "engine/tables/row_assembler.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "engine/base/normalize.h"
#include "engine/base/unicode_text.h"

namespace ledgerloom {
namespace {

// Distinct header texts in order of first appearance.
std::vector<std::string> distinct_keys(const std::vector<std::string>& headers) {
  std::vector<std::string> keys;
  std::unordered_map<std::string_view, std::size_t> seen;
  for (const auto& header : headers) {
    if (seen.emplace(header, keys.size()).second) keys.push_back(header);
  }
  return keys;
}

// Whether `clean_cell` would return the text unchanged, decided without allocating for the usual
// cell: no white space at either end (ASCII ends only; others take the slow path) and no U+00A0.
bool is_already_clean(std::string_view text) {
  if (text.empty()) return true;
  const auto first = static_cast<unsigned char>(text.front());
  const auto last = static_cast<unsigned char>(text.back());
  if (first >= 0x80 || last >= 0x80) return false;
  if (is_white_space(first) || is_white_space(last)) return false;
  // U+00A0 is C2 A0, so ASCII text, the usual, holds none: looked for eight bytes at a time.
  const char* const end = text.data() + text.size();
  const char* p = text.data();
  if (text.size() >= 8) {
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
    std::uint64_t high = 0;
    std::uint64_t word;
    for (; p + 8 < end && high == 0; p += 8) {
      std::memcpy(&word, p, 8);
      high |= word & HIGH_BITS;
    }
    std::memcpy(&word, end - 8, 8);  // the last eight, overlapping those before
    if ((high | (word & HIGH_BITS)) == 0) return true;
    p = text.data();
  } else if (text.size() >= 4) {
    std::uint32_t head;
    std::uint32_t tail;  // overlapping the head
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, end - 4, 4);
    if (((head | tail) & 0x80808080u) == 0) return true;
  } else if (text.size() < 3 || static_cast<unsigned char>(text[1]) < 0x80) {
    return true;  // the ends are ASCII, and so is the middle of three
  }
  for (; (p = static_cast<const char*>(std::memchr(p, '\xC2', end - p))); ++p) {
    if (p + 1 < end && p[1] == '\xA0') return false;
  }
  return true;
}

}  // namespace

RowAssembler::RowAssembler(std::vector<std::string> headers)
    : header_count_(headers.size()), builder_(distinct_keys(headers)) {
  std::unordered_map<std::string_view, std::size_t> key_of;
  key_of_column_.reserve(headers.size());
  keys_reached_.reserve(headers.size() + 1);
  keys_reached_.push_back(0);
  for (std::size_t column = 0; column < headers.size(); ++column) {
    auto [it, inserted] = key_of.emplace(headers[column], source_column_.size());
    if (inserted) {
      source_column_.push_back(column);
    } else {
      source_column_[it->second] = column;
    }
    key_of_column_.push_back(it->second);
    keys_reached_.push_back(source_column_.size());
  }
  cells_.resize(source_column_.size());
}

std::string_view RowAssembler::clean(std::string_view raw) {
  return is_already_clean(raw) ? raw : clean_into_row(raw);
}

// Not inlined, so that the quick test above needs no frame for the text made here.
[[gnu::noinline]] std::string_view RowAssembler::clean_into_row(std::string_view raw) {
  // Cleaning never lengthens a text, and the caller reserved the row's size, so views into
  // `cleaned_` stay valid until the row is added.
  const std::string text = clean_cell(raw);
  const std::size_t start = cleaned_.size();
  cleaned_.append(text);
  return std::string_view(cleaned_).substr(start, text.size());
}

void RowAssembler::add_row(std::span<const std::string_view> fields,
                           std::optional<std::string_view> surplus) {
  cleaned_.clear();
  std::size_t total = 0;
  for (const auto& field : fields) total += field.size();
  cleaned_.reserve(total);
  // Keys first seen at or beyond the record's length get empty text without being looked at.
  const std::size_t reached = keys_reached_[std::min(fields.size(), header_count_)];
  for (std::size_t key = 0; key < reached; ++key) {
    const std::size_t column = source_column_[key];
    cells_[key] = column < fields.size() ? clean(fields[column]) : std::string_view{};
  }
  builder_.add_row(std::span<const std::string_view>(cells_).first(reached), surplus);
}

void RowAssembler::add_row(std::span<const ColumnText> texts) {
  cleaned_.clear();
  std::size_t total = 0;
  for (const auto& text : texts) total += text.text.size();
  cleaned_.reserve(total);
  keyed_.clear();
  bool ascending = true;
  for (const auto& [column, raw] : texts) {
    const std::size_t key = key_of_column_[column];
    if (source_column_[key] != column) continue;  // an equal header further right has the cell
    const std::string_view text = clean(raw);
    if (text.empty()) continue;
    if (!keyed_.empty() && keyed_.back().key > key) ascending = false;
    keyed_.push_back({key, text});
  }
  // Keys follow the columns unless a header repeats one further left.
  if (!ascending) {
    std::sort(keyed_.begin(), keyed_.end(),
              [](const auto& a, const auto& b) { return a.key < b.key; });
  }
  builder_.add_row(std::span<const TableBuilder::KeyedCell>(keyed_));
}

Table RowAssembler::finish() && { return std::move(builder_).finish(); }

}  // namespace ledgerloom
