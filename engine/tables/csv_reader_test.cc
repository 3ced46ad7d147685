#include "engine/tables/csv_reader.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "engine/tables/cell_length.h"
#include "engine/tables/table_input.h"
#include "engine/testing/test_support.h"

namespace ledgerloom {
namespace {

using test_support::describe;
using test_support::error_message;
using namespace std::literals;
using Records = std::vector<std::vector<std::string>>;

// All a table shows its readers: its rows, its keys, its header row and its overlong cells.
std::string everything(const Table& table) {
  std::string out = describe(table) + "keys:";
  for (const std::string& key : table.columns()) out += " [" + key + "]";
  out += "\nheader row " + std::to_string(table.header_row()) + "\noverlong:";
  for (const Table::OverlongCell& cell : table.overlong_cells()) {
    out += " " + std::to_string(cell.row) + ":" + std::to_string(cell.column) + "=" +
           std::to_string(cell.characters);
  }
  return out;
}

// Copies each record into strings, because the reader's views are valid only until the next call
// to `next`. The name "test.csv" is what the expected messages below repeat.
Records records(std::string_view text, char delimiter = ',') {
  DelimitedRecordReader reader(text, delimiter, "test.csv");
  Records out;
  std::vector<std::string_view> fields;
  while (reader.next(fields)) out.emplace_back(fields.begin(), fields.end());
  return out;
}

TEST(DelimitedRecordReader, SplitsRecordsByTheSpreadsheetTextRules) {
  // Literals such as "\xE2\x82\xAC" "5" are split because a hex escape takes in every hex digit
  // that follows it. In "a"b"c",d the quoted slice gives a, then the rest up to the comma is read
  // as unquoted text, quotes included, which gives ab"c".
  struct Case {
    std::string text;
    Records expected;
  } cases[] = {
      {"a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}},            // CR alone ends a line
      {"a\r\n\r\nb\n\nc", {{"a"}, {}, {"b"}, {}, {"c"}}},  // an empty line: no fields
      {"a\r\r\nb", {{"a"}, {}, {"b"}}},
      {"", {}},
      {",,\n", {{"", "", ""}}},
      {"a,\n", {{"a", ""}}},
      {"a, b ,c", {{"a", " b ", "c"}}},         // spaces after a delimiter belong to the field
      {"\"a,b\r\nc\",d", {{"a,b\r\nc", "d"}}},  // quoted delimiters and line breaks
      {"\"x\ry\"", {{"x\ry"}}},
      {"\"say \"\"hi\"\"\",x", {{"say \"hi\"", "x"}}},
      {"\"\",x", {{"", "x"}}},
      {"\"\"\"\"", {{"\""}}},
      {"\"ab\"cd,e", {{"abcd", "e"}}},  // text after the closing quote joins the field
      {"\"a\"b\"c\",d", {{"ab\"c\"", "d"}}},
      {"ab\"c\"d,e", {{"ab\"c\"d", "e"}}},  // a quote inside an unquoted field is plain text
      {"a, \"b\"", {{"a", " \"b\""}}},
      {"\"open\nto the end", {{"open\nto the end"}}},  // an unterminated quote runs to the end
      {"x,\"a\"\"", {{"x", "a\""}}},
      {"\"a\"\r\n\"b\"", {{"a"}, {"b"}}},
      {"J\xC3\xB6rg,\xE2\x82\xAC"
       "5",
       {{"J\xC3\xB6rg",
         "\xE2\x82\xAC"
         "5"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(records(c.text), c.expected) << c.text;
}

TEST(DelimitedRecordReader, SplitsOnTabsWhenTheDelimiterIsATab) {
  // With a tab as delimiter the comma is ordinary text, so b,c stays one field, and the quoted tab
  // does not split the last one.
  EXPECT_EQ(records("a\tb,c\t\"d\te\"\n", '\t'), (Records{{"a", "b,c", "d\te"}}));
}

TEST(DelimitedRecordReader, AllowsFieldsUpTo131072Characters) {
  const std::string longest(MAX_FIELD_CHARACTERS, 'x');
  // Exactly at the limit in bytes, so `save_field` accepts the field without counting its
  // characters.
  EXPECT_EQ(records("a," + longest)[0][1].size(), MAX_FIELD_CHARACTERS);
  // Characters, not bytes: two-byte letters up to the limit pass.
  std::string accented;
  // Two bytes per letter make 262144 bytes, which is over the byte shortcut and forces the count
  // of code points; that count is 131072 and passes.
  for (std::size_t i = 0; i < MAX_FIELD_CHARACTERS; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(records("\"" + accented + "\"")[0][0].size(), accented.size());

  EXPECT_EQ(error_message([&] { records("h\nok\n\"line\n" + longest + "\""); }),
            "Could not read test.csv: the field that starts on line 3 is longer than 131072 "
            "characters.");
  EXPECT_NE(error_message([&] { records(longest + "y"); }), "");
}

TEST(DelimitedRecordReader, AllowsRecordsUpTo16384Fields) {
  std::string widest = "f";
  // One field plus 16383 more makes 16384, the largest record accepted; the check comes before the
  // push, so only the next field is refused.
  for (std::size_t i = 1; i < MAX_RECORD_FIELDS; ++i) widest += ",f";
  EXPECT_EQ(records(widest)[0].size(), MAX_RECORD_FIELDS);

  // The record's first line is named, not the line where the fields run over.
  EXPECT_EQ(error_message([&] { records("h\n\"a\nb\"\n\"c\nd\"," + widest + "\nlast"); }),
            "Could not read test.csv: the record that starts on line 4 holds more than 16384 "
            "fields, more than a worksheet can hold.");
  // A long line of delimiters only.
  EXPECT_NE(error_message([] { records(std::string(1 << 20, ',')); }), "");
}

// The line a record starts on, counted as a simple loop counts it, whatever line ends of every
// kind lie before it, inside quoted fields too, wherever they fall against the bytes counted at
// once, and whether or not the reader has been told to forget the text before.
TEST(DelimitedRecordReader, CountsTheLinesBeforeEachRecord) {
  const auto lines_before = [](std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < offset; ++i) {
      if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
        ++line;
      }
    }
    return line;
  };
  std::mt19937 random(3);
  const std::string_view bits[] = {"a", ",", "\r", "\n", "\r\n", "\"x\r\ny\"", "\"\r\"", "bcdefgh"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const std::size_t length = random() % 200;
    while (text.size() < length) text += bits[random() % std::size(bits)];
    DelimitedRecordReader reader(text, ',', "t.csv");
    std::vector<std::string_view> fields;
    do {
      ASSERT_EQ(reader.line(), lines_before(text, reader.position())) << "round " << round;
      if (random() % 3 == 0) reader.forget_before_next();
    } while (reader.next(fields));
  }
}

TEST(CheckUtf8Text, NamesTheFirstBadByteWithItsLineAndOffset) {
  EXPECT_NO_THROW(check_utf8_text("plain, \xC3\xA9, \xE2\x82\xAC, \xF0\x9F\x98\x80", "a.csv"));
  EXPECT_EQ(error_message([] { check_utf8_text("Name\r\nJos\xE9\n", "clients.csv"); }),
            "Could not read clients.csv: it is not UTF-8 text (byte 0xE9 on line 2, byte "
            "offset 9); save it as UTF-8 and try again.");
  EXPECT_EQ(error_message([] { check_utf8_text("a\nb\rc\0d"sv, "x.csv"); }),
            "Could not read x.csv: line 3 holds a NUL character (byte offset 5), which a text "
            "file never does.");
  const std::string_view invalid[] = {
      "\xC0\x80",          // overlong NUL
      "\xE0\x80\xAF",      // overlong slash
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xF5\x80\x80\x80",  //
      "ab\xC3",            // cut off at the end
      "\x80",              // a lone continuation byte
  };
  for (const auto text : invalid) {
    // Matching the wording, not just the presence of an error, keeps the NUL message from passing
    // for this one.
    EXPECT_NE(error_message([&] { check_utf8_text(text, "x.csv"); }).find("not UTF-8"),
              std::string::npos)
        << text;
  }
}

TEST(SurplusCellText, ListsTheValuesQuotedAndEscapesWhatIsNotPlainlyPrintable) {
  struct Case {
    std::vector<std::string_view> values;
    std::string expected;
  } cases[] = {
      {{"x", "y"}, "['x', 'y']"},
      {{""}, "['']"},
      {{" a "}, "[' a ']"},
      {{"it's", "back\\slash"}, "['it\\'s', 'back\\\\slash']"},
      {{"tab\there", "line\r\nbreak"}, "['tab\\there', 'line\\r\\nbreak']"},
      {{"\x01\x7F"}, "['\\x01\\x7f']"},
      {{"no\xC2\xA0"
        "break"},
       "['no\\xa0break']"},
      {{"\xE2\x80\xA8\xE2\x80\x8B"}, "['\\u2028\\u200b']"},
      {{"\xF3\xA0\x80\x81"}, "['\\U000e0001']"},
      {{"Jos\xC3\xA9 \xF0\x9F\x98\x80 \"q\""}, "['Jos\xC3\xA9 \xF0\x9F\x98\x80 \"q\"']"},
  };
  for (const auto& c : cases) EXPECT_EQ(surplus_cell_text(c.values), c.expected);
}

TEST(ParseDelimited, TakesHeadersAsWrittenAndCleansTheCells) {
  const Table table = parse_delimited(
      " Client Name ,Zip\n \xC2\xA0"
      "Ann Lee\xE3\x80\x80, 97201 \n\n,\nBo\n",
      ',', "c.csv");
  EXPECT_EQ(table.header_list(), (std::vector<std::string>{" Client Name ", "Zip"}));
  EXPECT_EQ(describe(table),
            " Client Name =Ann Lee|Zip=97201\n"
            " Client Name =|Zip=\n"  // a line of delimiters only is a row of empty cells
            " Client Name =Bo|Zip=\n");
  EXPECT_EQ(table.row(2).source_row_number(), 4u);  // the skipped empty line is not counted
}

TEST(ParseDelimited, SkipsTheByteOrderMark) {
  const Table with = parse_delimited("\xEF\xBB\xBFName,Zip\nAnn,97201\n", ',', "c.csv");
  const Table without = parse_delimited("Name,Zip\nAnn,97201\n", ',', "c.csv");
  EXPECT_EQ(with.header_list(), without.header_list());
  EXPECT_EQ(describe(with), describe(without));
  // The literal guards against both tables being wrong in the same way.
  EXPECT_EQ(describe(with), "Name=Ann|Zip=97201\n");
}

TEST(ParseDelimited, GivesAnEmptyTableWithoutRecordsOrAfterAnEmptyFirstLine) {
  // Two paths end here: no record at all, also when only the byte-order mark was present, and a
  // first record of no fields. In the second case the lines that follow are not read as headers or
  // rows.
  for (const std::string_view text :
       {""sv, "\xEF\xBB\xBF"sv, "\nName,Zip\nAnn,97201\n"sv, "\r\nName\nAnn"sv}) {
    const Table table = parse_delimited(text, ',', "c.csv");
    EXPECT_TRUE(table.empty()) << text;
    EXPECT_TRUE(table.columns().empty()) << text;
  }
  const Table headers_only = parse_delimited("Name,Zip\n", ',', "c.csv");
  EXPECT_TRUE(headers_only.empty());
}

TEST(ParseDelimited, FillsShortRecordsAndKeepsSurplusFieldsUnderAnEmptyKey) {
  // The third line has two fields beyond the headers. Cleaning is applied to the finished list,
  // not to each value, so the spaces in ' 4 ' survive.
  const Table table = parse_delimited("a,b\n1\n1,2,3, 4 \n5,6\n", ',', "c.csv");
  EXPECT_EQ(describe(table),
            "a=1|b=\n"
            "a=1|b=2|=['3', ' 4 ']\n"
            "a=5|b=6\n");
  EXPECT_EQ(table.header_list(), (std::vector<std::string>{"a", "b"}));

  // Where a header is itself empty text, the surplus takes that column's place and value.
  const Table empty_header = parse_delimited("a,,b\n1,2,3\n1,2,3,4\n", ',', "c.csv");
  EXPECT_EQ(describe(empty_header),
            "a=1|=2|b=3\n"
            "a=1|=['4']|b=3\n");
}

TEST(ParseDelimited, GivesEqualHeadersOneKeyWithTheCellOfTheLastColumn) {
  // The repeated key keeps its first place, before B, but takes its cell from the third column.
  // The short row therefore shows an empty A rather than the 1 in its first column.
  const Table table = parse_delimited("A,B,A\n1,2,3\n1,2\n1,2,3,4\n", ',', "c.csv");
  EXPECT_EQ(describe(table),
            "A=3|B=2\n"
            "A=|B=2\n"  // too short to reach the last A
            "A=3|B=2|=['4']\n");
}

TEST(ParseDelimited, RefusesTextThatIsNotUtf8) {
  EXPECT_EQ(error_message([] { parse_delimited("Name\nJos\xE9\n", ',', "latin1.csv"); }),
            "Could not read latin1.csv: it is not UTF-8 text (byte 0xE9 on line 2, byte offset "
            "8); save it as UTF-8 and try again.");
}

// Reading a file lets go of its bytes as it goes; the table and the line numbers in messages
// must not notice, whatever line ends and quoted line breaks lie before the place of a fault.
TEST(ReadDelimited, ReadsALongFileAsTheTextItHolds) {
  std::string text = "id,name,note\r\n";
  std::size_t lines = 1;
  for (int i = 0; text.size() < (5 << 20); ++i) {
    switch (i % 4) {
      case 0:
        text += std::to_string(i) + ",\" a\",plain\r\n";
        break;
      case 1:
        text += std::to_string(i) + ",\"b\nc\",\"x\r\ny\"\n";
        lines += 2;  // the two line breaks inside quotes
        break;
      case 2:
        text += std::to_string(i) + ",d,e,surplus\r";
        break;
      default:
        text += "\r\n";  // after a lone CR: an empty line
        break;
    }
    ++lines;
  }
  test_support::TempFolder folder;
  const std::string path = folder.write("long.csv", text);
  EXPECT_EQ(describe(read_delimited(path, ',')), describe(parse_delimited(text, ',', path)));

  const std::string too_long = text + "x,\"" + std::string(MAX_FIELD_CHARACTERS + 1, 'q');
  const std::string expected = "Could not read " + path + ": the field that starts on line " +
                               std::to_string(lines + 1) + " is longer than 131072 characters.";
  EXPECT_EQ(error_message([&] { parse_delimited(too_long, ',', path); }), expected);
  folder.write("long.csv", too_long);
  EXPECT_EQ(error_message([&] { read_delimited(path, ','); }), expected);

  // The same on several threads, which let go of the bytes read just as well: the line of the
  // fault is counted as the pieces are taken, not from bytes already given back.
  Progress unreported;
  const auto on_threads = [&] {
    return read_delimited(path, ',', unreported, ProgressStage::reading_transactions, 1, SIZE_MAX,
                          4);
  };
  EXPECT_EQ(error_message([&] { on_threads(); }), expected);
  folder.write("long.csv", text);
  EXPECT_EQ(describe(on_threads()), describe(parse_delimited(text, ',', path)));
}

// Reading in pieces on several threads gives the table, the failure and the message that one
// reader gives: random records of quoted fields that hold delimiters, line ends of every kind,
// doubled quotes and text after the closing quote, empty lines, surplus fields and a quote left
// open, cut into pieces small enough that nearly every piece starts inside some quoted field.
TEST(ReadDelimited, ReadingInPiecesOnThreadsGivesWhatOneReaderGives) {
  std::mt19937 random(42);
  const auto pick = [&](std::initializer_list<std::string_view> choices) {
    return std::string(choices.begin()[random() % choices.size()]);
  };
  const auto random_text = [&](std::size_t records, char delimiter) {
    std::string text = random() % 4 == 0 ? "\xEF\xBB\xBF" : "";
    text += "a" + std::string(1, delimiter) + "b" + std::string(1, delimiter) + "c\r\n";
    for (std::size_t r = 0; r < records; ++r) {
      const std::size_t fields = random() % 5;
      for (std::size_t f = 0; f < fields; ++f) {
        if (f > 0) text += delimiter;
        switch (random() % 6) {
          case 0:
            text += "\"" + pick({"x\ny", "p\r\nq", "\r", "", "a\"\"b", ",\t,", "\n\n"}) + "\"";
            break;
          case 1:
            text += "\"q\"" + pick({"tail", "\"", " "});  // text after the closing quote
            break;
          case 2:
            text += pick({"x\"y", "\"\"", "J\xC3\xB6rg"});
            break;
          default:
            text += pick({"1", "plain", " spaced ", ""});
        }
      }
      text += pick({"\n", "\r\n", "\r", "\n\n", "\r\r\n"});
    }
    if (random() % 5 == 0) text += "\"open to the end\nof the text";
    return text;
  };
  for (int round = 0; round < 60; ++round) {
    const char delimiter = round % 3 == 0 ? '\t' : ',';
    const std::string text = random_text(50 + random() % 300, delimiter);
    const std::string one = everything(parse_delimited(text, delimiter, "t.csv"));
    for (const std::size_t piece_bytes : {std::size_t{1}, std::size_t{5}, std::size_t{37}}) {
      for (const std::size_t threads : {std::size_t{2}, std::size_t{4}}) {
        ASSERT_EQ(everything(parse_delimited(text, delimiter, "t.csv", threads, piece_bytes)), one)
            << "round " << round << ", pieces of " << piece_bytes << ", " << threads << " threads";
      }
    }
  }

  // Failures: a field too long, a record of too many fields, a byte that is no UTF-8, a NUL;
  // each after quoted line ends that shift the line numbers, each at the same line.
  std::string before = "a,b\n";
  for (int i = 0; i < 200; ++i) before += "\"x\ny\",\"" + std::to_string(i) + "\r\nz\"\r\n";
  const std::string failing[] = {
      before + "x,\"" + std::string(MAX_FIELD_CHARACTERS + 1, 'q') + "\"\n" + before,
      before + std::string(MAX_RECORD_FIELDS, ',') + "\n" + before,
      before + "Jos\xE9\n" + before,
      before + "a" + std::string(1, '\0') + "b\n" + before,
  };
  for (const std::string& text : failing) {
    const std::string expected = error_message([&] { parse_delimited(text, ',', "t.csv"); });
    ASSERT_FALSE(expected.empty());
    for (const std::size_t piece_bytes : {std::size_t{3}, std::size_t{64}, std::size_t{4096}}) {
      EXPECT_EQ(error_message([&] { parse_delimited(text, ',', "t.csv", 3, piece_bytes); }),
                expected);
    }
  }
}

// Each piece's rows are assembled on their own and joined: the first failure in the text is the
// one raised, wherever later pieces fail too, and the overlong cells of every piece are found
// at their rows, the first of them named as one reader names it.
TEST(ReadDelimited, ReadingInPiecesKeepsTheFirstFailureAndEveryOverlongCell) {
  std::string rows;
  for (int i = 0; i < 300; ++i) rows += std::to_string(i) + ",\"x\r\ny\",z\r\n";
  const std::string too_long = "x,\"" + std::string(MAX_FIELD_CHARACTERS + 1, 'q') + "\"\n";
  const std::string too_many = std::string(MAX_RECORD_FIELDS, ',') + "\n";
  const std::string header = "a,b,c\n";
  for (const std::string& text : {header + rows + too_long + rows + too_many + rows,
                                  header + rows + too_many + rows + too_long + rows,
                                  header + rows + "\"" + rows + too_long + rows}) {
    const std::string expected = error_message([&] { parse_delimited(text, ',', "t.csv"); });
    ASSERT_FALSE(expected.empty());
    for (const std::size_t piece_bytes : {std::size_t{7}, std::size_t{300}, std::size_t{5000}}) {
      EXPECT_EQ(error_message([&] { parse_delimited(text, ',', "t.csv", 4, piece_bytes); }),
                expected);
    }
  }

  const std::string over(MAX_CELL_CHARACTERS + 1, 'o');
  std::string text = header;
  for (int i = 0; i < 40; ++i) {
    text += rows.substr(0, 200);
    switch (i % 4) {
      case 0:
        text += "1,\"" + over + "\r\n" + over + "\",2\r\n";  // quoted, across line ends
        break;
      case 1:
        text += over + ",," + over + "é\n";
        break;
      case 2:
        text += "1,2,3," + over + "\r";  // under the surplus key
        break;
      default:
        text += ",,\"" + over + "\"\"\"\n";
    }
  }
  const Table one = parse_delimited(text, ',', "t.csv");
  const auto refusal = [](const Table& table, std::vector<std::string> columns) {
    return error_message([&] { refuse_overlong_cells(table, "t.csv", columns); });
  };
  const std::vector<std::vector<std::string>> column_sets = {{"a"}, {"c", "a"}, {"b"}, {""}};
  ASSERT_EQ(one.overlong_cells().size(), 50u);
  for (const std::size_t piece_bytes : {std::size_t{100}, std::size_t{4096}, std::size_t{50000}}) {
    const Table pieces = parse_delimited(text, ',', "t.csv", 4, piece_bytes);
    EXPECT_EQ(everything(pieces), everything(one)) << piece_bytes;
    for (const auto& columns : column_sets) {
      EXPECT_EQ(refusal(pieces, columns), refusal(one, columns)) << piece_bytes;
    }
  }
}

// Files no spreadsheet program writes, shaped to cost the most memory per byte: each ends with a
// table or one Error within the readers' memory bound, never out of memory.
TEST(ReadDelimited, KeepsMemoryInProportionToTheFile) {
  if (!test_support::ADDRESS_SPACE_LIMIT_WORKS)
    GTEST_SKIP() << "no address-space limit under a sanitizer";
  std::string wide_header = "c0";
  for (std::size_t i = 1; i < MAX_RECORD_FIELDS; ++i) wide_header += ",c" + std::to_string(i);
  std::string repeated_bad_tail(8 << 20, 'a');
  repeated_bad_tail += "\xFF";
  struct Case {
    const char* name;
    std::string content;
    std::string outcome;  // "" for a table
  } cases[] = {
      {"one-letter rows",
       "h\n" +
           [] {
             std::string rows;
             for (int i = 0; i < (2 << 20); ++i) rows += "a\n";
             return rows;
           }(),
       ""},
      {"surplus on every row",
       "h\n" +
           [] {
             std::string rows;
             for (int i = 0; i < (2 << 20); ++i) rows += ",\n";
             return rows;
           }(),
       ""},
      {"widest header, one-letter rows",
       wide_header + "\n" +
           [] {
             std::string rows;
             for (int i = 0; i < (1 << 20); ++i) rows += "x\n";
             return rows;
           }(),
       ""},
      {"one line of 50 MB", std::string(50 << 20, 'x'),
       "Error: Could not read {path}: the field that starts on line 1 is longer than 131072 "
       "characters."},
      {"one line of 50 MB of fields",
       [] {
         std::string line;
         for (int i = 0; i < (25 << 20); ++i) line += "a,";
         return line;
       }(),
       "Error: Could not read {path}: the record that starts on line 1 holds more than 16384 "
       "fields, more than a worksheet can hold."},
      {"unterminated quote at the end", "h\n\"" + std::string(8 << 20, 'q'),
       "Error: Could not read {path}: the field that starts on line 2 is longer than 131072 "
       "characters."},
      {"no UTF-8 at the very end", repeated_bad_tail,
       "Error: Could not read {path}: it is not UTF-8 text (byte 0xFF on line 1, byte offset "
       "8388608); save it as UTF-8 and try again."},
  };
  test_support::TempFolder folder;
  for (const auto& c : cases) {
    const std::string path = folder.write("input.csv", c.content);
    std::string expected = c.outcome;
    if (const auto at = expected.find("{path}"); at != std::string::npos) {
      expected.replace(at, 6, path);
    }
    const std::size_t limit =
        test_support::MEMORY_PER_INPUT_BYTE * c.content.size() + test_support::MEMORY_ALLOWANCE;
    EXPECT_EQ(test_support::outcome_with_memory_limit(limit, [&] { read_delimited(path, ','); }),
              expected)
        << c.name;
  }
}

}  // namespace
}  // namespace ledgerloom
