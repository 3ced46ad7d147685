// Any bytes as comma- and as tab-separated text: a whole table or one Error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/tables/csv_reader.h"
#include "engine/base/error.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ledgerloom;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char delimiter : {',', '\t'}) {
    try {
      fuzz::check_table(parse_delimited(text, delimiter, "input.csv"));
    } catch (const Error&) {
    }
  }
  return 0;
}
