// Shapes records of raw cell texts under a header list into a Table: the step that the .csv/.tsv
// and the .xlsx readers share.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/tables/table.h"

namespace ledgerloom {

// Equal header texts share one key, in the place of the first such column; its cell comes from
// the last such column (empty text when the record is too short to reach it). Every cell is
// cleaned with `clean_cell`; headers are taken as given.
class RowAssembler {
 public:
  explicit RowAssembler(std::vector<std::string> headers);

  // Number of header columns, duplicates included.
  std::size_t header_count() const { return header_count_; }

  // An upper bound of the cell text to come.
  void reserve_text(std::size_t bytes) { builder_.reserve_text(bytes); }
  // See TableBuilder::shrink_to_fit.
  void shrink_to_fit() { builder_.shrink_to_fit(); }

  // Adds one row from the raw texts of one record, one per header column. A shorter record gets
  // empty text for the missing columns; texts beyond the header count are ignored (the caller
  // passes what it keeps of them as `surplus`, already cleaned, for the extra empty key). Takes
  // time in proportion to the record, not to the header count.
  void add_row(std::span<const std::string_view> fields,
               std::optional<std::string_view> surplus = std::nullopt);

  // One raw text of a record and its header column.
  struct ColumnText {
    std::size_t column;
    std::string_view text;
  };
  // Adds one row from the texts of a record padded to the header count, given only where they
  // may be non-empty, in ascending column order, every column below the header count. Takes time
  // in proportion to the texts given.
  void add_row(std::span<const ColumnText> texts);

  // Appends the rows of `rows`, assembled apart by a copy of this assembler made before it added
  // any row, after the rows added so far, moving their storage.
  void append(Table&& rows) { builder_.append(std::move(rows)); }

  Table finish() &&;

 private:
  // Cleans `raw` into `cleaned_` where cleaning changes it; the result stays valid for the row.
  std::string_view clean(std::string_view raw);
  // The same for a text that cleaning changes (or may change), kept apart from the quick test.
  std::string_view clean_into_row(std::string_view raw);

  std::size_t header_count_;
  std::vector<std::size_t> source_column_;  // per key, the last header column with its text
  std::vector<std::size_t> key_of_column_;  // per header column, its key
  std::vector<std::size_t> keys_reached_;   // per record length n, the keys of columns below n
  TableBuilder builder_;
  std::vector<std::string_view> cells_;         // reused for every row
  std::vector<TableBuilder::KeyedCell> keyed_;  // reused for every row
  std::string cleaned_;  // cleaned texts of the current row, where they differ
};

}  // namespace ledgerloom
