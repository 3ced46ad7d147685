#include "engine/row_assembler.h"

#include <cstring>
#include <unordered_map>
#include <utility>

#include "engine/normalize.h"
#include "engine/unicode_text.h"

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
  for (const char* p = text.data();
       (p = static_cast<const char*>(std::memchr(p, '\xC2', text.data() + text.size() - p))); ++p) {
    if (p + 1 < text.data() + text.size() && p[1] == '\xA0') return false;
  }
  return true;
}

}  // namespace

RowAssembler::RowAssembler(std::vector<std::string> headers)
    : header_count_(headers.size()), builder_(distinct_keys(headers)) {
  std::unordered_map<std::string_view, std::size_t> key_of;
  for (std::size_t column = 0; column < headers.size(); ++column) {
    auto [it, inserted] = key_of.emplace(headers[column], source_column_.size());
    if (inserted) {
      source_column_.push_back(column);
    } else {
      source_column_[it->second] = column;
    }
  }
  cells_.resize(source_column_.size());
}

void RowAssembler::add_row(std::span<const std::string_view> fields,
                           std::optional<std::string_view> surplus) {
  cleaned_.clear();
  bool reserved = false;
  for (std::size_t key = 0; key < source_column_.size(); ++key) {
    const std::size_t column = source_column_[key];
    const std::string_view raw = column < fields.size() ? fields[column] : std::string_view{};
    if (is_already_clean(raw)) {
      cells_[key] = raw;
      continue;
    }
    // Cleaning never lengthens a text, so one reservation of the row's size keeps every view
    // into `cleaned_` valid until the row is added.
    if (!reserved) {
      std::size_t total = 0;
      for (const auto& field : fields) total += field.size();
      cleaned_.reserve(total);
      reserved = true;
    }
    const std::string text = clean_cell(raw);
    const std::size_t start = cleaned_.size();
    cleaned_.append(text);
    cells_[key] = std::string_view(cleaned_).substr(start, text.size());
  }
  builder_.add_row(std::span<const std::string_view>(cells_), surplus);
}

Table RowAssembler::finish() && { return std::move(builder_).finish(); }

}  // namespace ledgerloom
