#include "engine/tables/cell_length.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/base/error.h"
#include "engine/testing/test_support.h"

namespace ledgerloom {
namespace {

using test_support::make_table;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Budgets small enough to show the rule; the callers pass what is left of a cell.
TEST(JoinWithinCell, ShowsWholeItemsThatFitThenCountsTheRest) {
  const auto more = [](std::size_t left_out) {
    return left_out == 0 ? std::string() : "+" + std::to_string(left_out);
  };
  const std::string smile = "\xF0\x9F\x98\x80";  // two code units
  const struct {
    std::vector<std::string> items;
    std::size_t budget;
    std::string expected;
  } cases[] = {
      {{}, 10, ""},
      {{"ab", "cd"}, 5, "ab+1"},                     // "ab, cd" is 6
      {{"ab", "cd"}, 6, "ab, cd"},                   // fits exactly
      {{"ab", "cd", "ef"}, 8, "ab, cd+1"},           // room for the count
      {{"ab", "cd", "ef"}, 7, "ab+2"},               // "ab, cd+1" is 8
      {{"abcdefgh", "cd"}, 6, "abc\xE2\x80\xA6+1"},  // the first cut, with the ellipsis
      {{"abcdefgh"}, 4, "abc\xE2\x80\xA6"},
      {{smile + smile + "x"}, 4, smile + "\xE2\x80\xA6"},  // not cut inside a character
  };
  for (const auto& c : cases) {
    const std::string joined = join_within_cell(c.items, ", ", c.budget, more);
    EXPECT_EQ(joined, c.expected) << c.budget;
    EXPECT_LE(cell_characters(joined), c.budget);
  }
}

TEST(CellLength, CountsAsSpreadsheetProgramsCountCharacters) {
  const struct {
    std::string text;
    std::size_t characters;
  } cases[] = {
      {"", 0},
      {"Ann Lee", 7},
      {"Zoë", 3},               // two bytes, one character
      {"李", 1},                // three bytes
      {"\xF0\x9F\x98\x80", 2},  // beyond U+FFFF: two code units
      {repeat("é", 40000), 40000},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_characters(c.text), c.characters) << c.text;
}

// Refused: the first text over the limit, headers first, then row by row; the message names the
// file, the row as the file counts it and the column. Texts at the limit pass.
TEST(CellLength, RefusesTheFirstTextLongerThanACellHolds) {
  const std::string at_limit(MAX_CELL_CHARACTERS, 'a');
  const std::string over(MAX_CELL_CHARACTERS + 1, 'a');
  const std::string emoji_over = repeat("\xF0\x9F\x98\x80", MAX_CELL_CHARACTERS / 2 + 1);
  const std::string emoji_under = repeat("\xF0\x9F\x98\x80", MAX_CELL_CHARACTERS / 2);
  const std::vector<std::string> name_only = {"Name"};
  const struct {
    std::string what;
    Table table;
    std::optional<std::vector<std::string>> columns;  // absent: every column
    std::string error;                                // empty: none
  } cases[] = {
      {"at the limit", make_table({"Name", "Note"}, {{at_limit, emoji_under}}), std::nullopt, ""},
      {"one over", make_table({"Name", "Note"}, {{"Ann", ""}, {"Bo", over}}), std::nullopt,
       "Row 3 of c.csv holds 32768 characters in column 'Note', more than the 32,767 a worksheet "
       "cell can hold. Shorten that cell and run again."},
      {"counted in code units", make_table({"Name"}, {{emoji_over}}), std::nullopt,
       "Row 2 of c.csv holds 32768 characters in column 'Name'"},
      {"rows before columns", make_table({"Name", "Note"}, {{"Ann", over}, {over, ""}}),
       std::nullopt, "Row 2 of c.csv holds 32768 characters in column 'Note'"},
      {"a column not asked for", make_table({"Name", "Note"}, {{"Ann", over}}), name_only, ""},
      {"the columns in the order asked for",
       make_table({"Name", "Note"}, {{"Ann", ""}, {over + "é", over}}),
       std::vector<std::string>{"Note", "Name"},
       "Row 3 of c.csv holds 32768 characters in column 'Note'"},
      {"a header", make_table({"Name", over}, {{"Ann", "x"}}), name_only,
       "Column 2 of c.csv is headed by 32768 characters, more than the 32,767"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    try {
      if (c.columns) {
        refuse_overlong_cells(c.table, "c.csv", *c.columns);
      } else {
        refuse_overlong_cells(c.table, "c.csv");
      }
    } catch (const Error& e) {
      error = e.what();
    }
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
  }
}

}  // namespace
}  // namespace ledgerloom
