#include "engine/tables/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/normalize.h"
#include "engine/tables/cell_length.h"
#include "engine/tables/row_assembler.h"
#include "engine/testing/test_support.h"

namespace ledgerloom {
namespace {

using test_support::describe;
using KeyedCell = TableBuilder::KeyedCell;

// Every cell by index, "|" between cells and "/" between rows; a key a row does not hold shows
// as "-".
std::string cells(const Table& table) {
  std::string out;
  for (std::size_t r = 0; r < table.size(); ++r) {
    if (r > 0) out += '/';
    for (std::size_t c = 0; c < table.columns().size(); ++c) {
      if (c > 0) out += '|';
      out += table.has_key(r, c) ? std::string(table.cell(r, c)) : "-";
    }
  }
  return out;
}

TEST(TableBuilder, StoresShortRowsFarCellsAndSurplusAlike) {
  TableBuilder builder({"a", "b", "c", "d", "e", "f", "g", "h"});
  const std::vector<std::string_view> full = {"1", "2", "3", "4", "5", "6", "7", "8"};
  builder.add_row(full);
  builder.add_row(std::vector<std::string_view>{"x"});  // the rest empty
  builder.add_row(std::vector<std::string_view>{"", "", "", "", "", "", "", "far"});
  builder.add_row(std::vector<KeyedCell>{{1, "b"}, {6, "g"}});   // few cells, far apart
  builder.add_row(std::vector<KeyedCell>{});                     // nothing at all
  builder.add_row(std::vector<std::string_view>{"s"}, "['x']");  // surplus under a new key
  builder.add_row(std::vector<KeyedCell>{{0, "q"}, {1, ""}, {7, "z"}});
  const Table table = std::move(builder).finish();

  EXPECT_EQ(cells(table),
            "1|2|3|4|5|6|7|8|-/x||||||||-/|||||||far|-/|b|||||g||-/||||||||-/s||||||||['x']/"
            "q|||||||z|-");
  EXPECT_EQ(table.columns().size(), 9u);
  EXPECT_EQ(table.row(5).get(""), "['x']");
  EXPECT_EQ(table.row(4).get(""), std::nullopt);
  EXPECT_EQ(table.row(3).get("g"), "g");
  EXPECT_EQ(table.cell(3, 99), "");
  EXPECT_EQ(table.cell(99, 0), "");
}

// Rows whose text or far columns pass 65535 are stored in another form than short rows; rows of
// both forms side by side must each read back whole.
TEST(TableBuilder, KeepsLongRowsAndFarColumnsBesideShortRows) {
  constexpr std::size_t WIDTH = 70000;
  std::vector<std::string> keys;
  for (std::size_t k = 0; k < WIDTH; ++k) keys.push_back("k" + std::to_string(k));
  TableBuilder builder(keys);
  const std::string long_text(40000, 'L');
  builder.add_row(std::vector<std::string_view>{"a", long_text, long_text, "z"});  // 80 KB
  builder.add_row(std::vector<KeyedCell>{{3, "near"}, {WIDTH - 1, "far"}});        // sparse
  builder.add_row(std::vector<KeyedCell>{{2, long_text}, {66000, long_text}});     // both
  builder.add_row(std::vector<std::string_view>{"s", "t"});
  builder.add_row(std::vector<KeyedCell>{{65535, "edge"}});
  const Table table = std::move(builder).finish();

  const auto row = [&](std::size_t r, std::vector<std::pair<std::size_t, std::string_view>> want) {
    std::size_t next = 0;
    for (std::size_t c = 0; c < WIDTH; ++c) {
      const std::string_view expected =
          next < want.size() && want[next].first == c ? want[next++].second : "";
      if (table.cell(r, c) != expected) {
        ADD_FAILURE() << "row " << r << " column " << c;
        return;
      }
    }
  };
  row(0, {{0, "a"}, {1, long_text}, {2, long_text}, {3, "z"}});
  row(1, {{3, "near"}, {WIDTH - 1, "far"}});
  row(2, {{2, long_text}, {66000, long_text}});
  row(3, {{0, "s"}, {1, "t"}});
  row(4, {{65535, "edge"}});
}

TEST(TableBuilder, PutsSurplusUnderAnEmptyKeyInItsPlace) {
  TableBuilder builder({"a", "", "c"});
  builder.add_row(std::vector<std::string_view>{"1", "2", "3"}, "['4']");
  builder.add_row(std::vector<std::string_view>{"1"}, "['5']");
  builder.add_row(std::vector<std::string_view>{"1", "2"});
  const Table table = std::move(builder).finish();
  EXPECT_EQ(cells(table), "1|['4']|3/1|['5']|/1|2|");
  EXPECT_EQ(table.columns().size(), 3u);
}

// The overlong cells a table noted, as "row:column=characters" separated by spaces.
std::string overlong(const Table& table) {
  std::string out;
  for (const Table::OverlongCell& cell : table.overlong_cells()) {
    out += std::to_string(cell.row) + ":" + std::to_string(cell.column) + "=" +
           std::to_string(cell.characters) + " ";
  }
  return out;
}

// Tables built apart and joined read back as the one table built from all their rows: parts of
// every size (none, one row, many, more than a lookup group), rows added after a join, the
// surplus key first met in a later part, and overlong cells numbered by the joined rows.
TEST(TableBuilder, JoinsTablesBuiltApartAsTheOneTableOfTheirRows) {
  const std::vector<std::string> keys = {"a", "b", "c"};
  const std::string over(MAX_CELL_CHARACTERS + 1, 'o');
  std::mt19937 random(7);
  // Row r: its cells, a surplus now and then, an overlong cell now and then.
  const auto add = [&](TableBuilder& builder, std::size_t r) {
    const std::string number = std::to_string(r);
    const std::vector<std::string_view> cells = {number, r % 7 == 0 ? std::string_view(over) : "",
                                                 r % 3 == 0 ? "c" : ""};
    if (r % 50 == 49) {
      builder.add_row(cells, "['s" + number + "']");
    } else if (r % 11 == 0) {
      builder.add_row(std::vector<KeyedCell>{{2, number}});
    } else {
      builder.add_row(cells);
    }
  };
  for (const std::size_t rows : {std::size_t{0}, std::size_t{40}, std::size_t{3000}}) {
    for (const std::size_t largest_part : {std::size_t{1}, std::size_t{4}, std::size_t{700}}) {
      SCOPED_TRACE(std::to_string(rows) + " rows, parts of up to " + std::to_string(largest_part));
      TableBuilder whole(keys);
      for (std::size_t r = 0; r < rows; ++r) add(whole, r);
      const Table expected = std::move(whole).finish();

      TableBuilder joined(keys);
      std::size_t r = 0;
      while (r < rows) {
        if (random() % 5 == 0) add(joined, r++);  // stored after a part was appended
        TableBuilder part(keys);
        const std::size_t end = std::min(rows, r + random() % (largest_part + 1));
        for (; r < end; ++r) add(part, r);
        joined.append(std::move(part).finish());
      }
      const Table table = std::move(joined).finish();
      EXPECT_EQ(table.size(), expected.size());
      EXPECT_EQ(cells(table), cells(expected));
      EXPECT_EQ(table.columns(), expected.columns());
      EXPECT_EQ(table.header_list(), expected.header_list());
      EXPECT_EQ(overlong(table), overlong(expected));
    }
  }
}

// A cell is noted as overlong by its characters, not its bytes, and where a row stores it.
TEST(TableBuilder, NotesCellsLongerThanAWorksheetCellHolds) {
  const std::string at_limit(MAX_CELL_CHARACTERS, 'a');
  const std::string over(MAX_CELL_CHARACTERS + 1, 'a');
  std::string wide_under;  // more bytes than the limit, fewer characters
  for (std::size_t i = 0; i < MAX_CELL_CHARACTERS / 2; ++i) wide_under += "Ã©";
  TableBuilder builder({"a", "b", "c"});
  builder.add_row(std::vector<std::string_view>{at_limit, wide_under, over});
  builder.add_row(std::vector<KeyedCell>{{1, over}});
  builder.add_row(std::vector<std::string_view>{"x"}, over);  // under the surplus key
  const Table table = std::move(builder).finish();
  EXPECT_EQ(overlong(table), "0:2=32768 1:1=32768 2:3=32768 ");
}

// The assembler leaves most cells as they are without calling `clean_cell`; every cell must still
// come out as `clean_cell` makes it: a no-break space or white space at any place in texts of
// every length around the eight bytes looked at at once.
TEST(RowAssembler, CleansEveryCellAsCleanCellDoes) {
  const std::string_view inserts[] = {"\xC2\xA0", " ", "\t", "\xC3\xA9", "\xE3\x80\x80", "x"};
  std::vector<std::string> texts;
  for (std::size_t length = 0; length <= 18; ++length) {
    for (const std::string_view insert : inserts) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'a');
        text.insert(at, insert);
        texts.push_back(text);
      }
    }
  }
  RowAssembler rows({"cell"});
  for (const std::string& text : texts) rows.add_row(std::vector<std::string_view>{text});
  const Table table = std::move(rows).finish();
  for (std::size_t r = 0; r < texts.size(); ++r) {
    EXPECT_EQ(table.cell(r, 0), clean_cell(texts[r])) << "[" << texts[r] << "]";
  }
}

TEST(RowAssembler, ReadsOnlyAsFarAsARecordReachesAndTakesSparseRows) {
  // Headers x and y repeat: one key each, in the place of the first, with the cell of the last.
  RowAssembler rows({"x", "y", "x", "z", "y"});
  rows.add_row(std::vector<std::string_view>{"1", " 2 ", "3", "4", "5"});
  rows.add_row(std::vector<std::string_view>{"1", "2"});  // the last x and y are not reached
  rows.add_row(std::vector<std::string_view>{});
  using ColumnText = RowAssembler::ColumnText;
  rows.add_row(std::vector<ColumnText>{{0, "ignored"}, {2, "\xC2\xA0x "}, {4, "y"}});
  rows.add_row(std::vector<ColumnText>{{3, "z"}, {4, " "}});
  const Table table = std::move(rows).finish();
  EXPECT_EQ(describe(table),
            "x=3|y=5|z=4\n"
            "x=|y=|z=\n"
            "x=|y=|z=\n"
            "x=x|y=y|z=\n"
            "x=|y=|z=z\n");
}

}  // namespace
}  // namespace ledgerloom
