// The check that de-identified workbooks hold nothing personal: every written cell is read back
// from the file and searched for what must not be there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/base/progress.h"
#include "engine/tables/table.h"

namespace ledgerloom {

// What a cell may give away.
enum class LeakKind {
  name_word,  // a word of an original client or transaction name
  email,      // an e-mail address
  phone,      // a phone number
  card,       // a card-like number
};

// The words of the original names, in `normalize_name` form: every word of three or more letters
// (a-z after normalising; digits do not count), except the words of the texts the tool writes
// itself (its aliases, unmatched labels and added headers), which appear in every output.
struct NameWords {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> words;

  bool contains(std::string_view word) const { return words.find(word) != words.end(); }
};

// Adds the words of every cell of `column` in `table` (nothing when the column is absent).
void add_name_words(NameWords& names, const Table& table, const std::optional<std::string>& column);

// The kinds of personal data in one cell's text, each kind at most once, in the order of
// LeakKind:
// - name_word: a word of the text (`normalize_name` form) that is one of `names`;
// - email: a local part, "@" and a domain of at least two dot-separated labels whose last label
//   has two or more letters;
// - phone and card: a run of digits, optionally opened by "+", whose digit groups are joined by
//   one of space, "-", ".", "/", possibly with parentheses around a group. A run that continues
//   with ":" and a digit is a date and time, and two groups joined by "." alone a number with a
//   fraction (as spreadsheets store dates with times and amounts); neither is a phone or card. A
//   run of 13 to 19 digits that passes the Luhn check is a card number; otherwise a run of 10 to 15
//   digits (the longest a phone number may be) is a phone number. A run that is neither is tried
//   again piece by piece between its spaces, so two numbers written side by side are each found.
std::vector<LeakKind> leaks_in_text(std::string_view text, const NameWords& names);

// Whether the digits of `digits` (non-digits skipped) pass the Luhn check.
bool passes_luhn(std::string_view digits);

// One cell that holds what must not be there. The value itself is never kept.
struct LeakFinding {
  std::string workbook;  // as the run printed it
  std::string sheet;
  std::string cell;  // its reference, such as "C12"
  LeakKind kind;
};

// The findings of a scan: the first MAX_LISTED_LEAKS of them, and how many there were in all.
inline constexpr std::size_t MAX_LISTED_LEAKS = 100;
struct LeakReport {
  std::vector<LeakFinding> listed;
  std::size_t count = 0;
};

// Reads the first worksheet of the workbook file at `path` back with the engine's reader and adds
// a finding for every kind in every cell (see `leaks_in_text`), naming the workbook as `workbook`
// and its sheet as `sheet`. Each row read advances `progress` by one from `rows_before`; returns
// `rows_before` and the rows read. Raises the reader's errors.
std::uint64_t scan_workbook(const std::string& path, std::string_view workbook,
                            std::string_view sheet, const NameWords& names, LeakReport& report,
                            Progress& progress, std::uint64_t rows_before);

// The lines that report the findings, one per listed finding, such as
// `Personal data in out/a.xlsx, sheet "Transactions", cell C12: e-mail address`, and then, when
// more were found than listed, "...and {n} more findings." Never the value.
std::string leak_report_text(const LeakReport& report);

}  // namespace ledgerloom
