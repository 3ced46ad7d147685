// Any bytes as an .xlsx file: a whole table or one Error, never a crash. Seeds are real
// workbooks, so mutations reach the archive's directory, its compressed data and the parts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/base/error.h"
#include "engine/tables/table_input.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ledgerloom;
  static fuzz::MemoryFile file;
  file.write(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    fuzz::check_table(read_xlsx_first_sheet(file.path()));
  } catch (const Error&) {
  }
  return 0;
}
