// Any bytes as comma- and as tab-separated text: a whole table or one Error, never a crash; and
// read in small pieces on threads, the same table or the same message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
  for (const char delimiter : {',', '\t'}) {
    std::string one;
    try {
      const Table table = parse_delimited(text, delimiter, "input.csv");
      fuzz::check_table(table);
      one = table_text(table);
    } catch (const Error& error) {
      one = std::string("error: ") + error.what();
    }
    std::string pieces;
    try {
      pieces = table_text(parse_delimited(text, delimiter, "input.csv", 3, 1 + size % 17));
    } catch (const Error& error) {
      pieces = std::string("error: ") + error.what();
    }
    fuzz::require(pieces == one, "the pieces on threads give what one reader gives");
  }
  return 0;
}
