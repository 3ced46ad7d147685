// Any bytes as comma-, tab- and semicolon-separated text: a whole table or one Error, never a
// crash; with the headers further down, the same rows numbered from there; the first records as
// the table reader reads them; read in small pieces on threads, the same table or the same
// message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/error.h"
#include "engine/tables/csv_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

// Every header and cell of a table, and which keys each row holds, as one text.
std::string table_text(const ledgerloom::Table& table) {
  std::string out;
  for (const std::string& header : table.header_list()) out.append(header).push_back('\x1F');
  for (std::size_t r = 0; r < table.size(); ++r) {
    out.push_back('\n');
    for (std::size_t c = 0; c < table.columns().size(); ++c) {
      out.push_back(table.has_key(r, c) ? '+' : '-');
      out.append(table.cell(r, c)).push_back('\x1F');
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ledgerloom;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char delimiter : {',', '\t', ';'}) {
    try {
      const Table table = parse_delimited(text, delimiter, "input.csv");
      fuzz::check_table(table);
      // The header record is the first record, as written; equal headers share one key.
      const std::vector<std::vector<std::string>> records =
          first_delimited_records(text, delimiter, "input.csv", 3);
      if (!table.empty()) {
        fuzz::require(!records.empty(), "a table has a header record");
        std::vector<std::string> distinct;
        for (const std::string& header : records[0]) {
          if (std::find(distinct.begin(), distinct.end(), header) == distinct.end()) {
            distinct.push_back(header);
          }
        }
        const std::vector<std::string>& keys = table.columns();
        fuzz::require(keys.size() >= distinct.size() &&
                          std::equal(distinct.begin(), distinct.end(), keys.begin()),
                      "the headers are the first record");
      }
    } catch (const Error&) {
    }
    for (const std::size_t header_row : {2, 3}) {
      try {
        const Table table = parse_delimited(text, delimiter, "input.csv", header_row);
        fuzz::check_table(table);
        fuzz::require(table.empty() || table.row(0).source_row_number() == header_row + 1,
                      "rows are numbered on from the header row");
      } catch (const Error&) {
      }
    }
  }
  // Pieces are handed between threads one by one, so one delimiter is enough to keep the fuzzer
  // quick.
  {
    const char delimiter = ',';
    std::string one;
    std::string pieces;
    try {
      one = table_text(parse_delimited(text, delimiter, "input.csv"));
    } catch (const Error& error) {
      one = std::string("error: ") + error.what();
    }
    try {
      pieces = table_text(parse_delimited(text, delimiter, "input.csv", 3, 8 + size % 57));
    } catch (const Error& error) {
      pieces = std::string("error: ") + error.what();
    }
    fuzz::require(pieces == one, "the pieces on threads give what one reader gives");
  }
  return 0;
}
