// Any bytes as comma-, tab- and semicolon-separated text: a whole table or one Error, never a
// crash; with the headers further down, the same rows numbered from there; the first records as
// the table reader reads them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/error.h"
#include "engine/tables/csv_reader.h"
#include "fuzz/fuzz_support.h"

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
  return 0;
}
