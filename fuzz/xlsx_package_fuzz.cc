// A workbook's package as a whole: parts of any names, so that mutations reach the package
// relationships, the workbook and shared strings they lead to, the resolution of targets ("/",
// "." and "..", letter case) and the encodings parts declare. Whatever the parts, the reader gives
// a table that keeps its promises, or its one Error.
//
// Input: parts, each a line "#part NAME" followed by its content up to the next such line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/error.h"
#include "engine/tables/table_input.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/stored_archive.h"

namespace {

using namespace ledgerloom;

constexpr std::string_view MARK = "#part ";
constexpr std::size_t MAX_PARTS = 16;

std::vector<std::pair<std::string, std::string_view>> split_parts(std::string_view input) {
  std::vector<std::pair<std::string, std::string_view>> parts;
  if (!input.starts_with(MARK)) return parts;
  while (parts.size() < MAX_PARTS && input.starts_with(MARK)) {
    input.remove_prefix(MARK.size());
    const std::size_t line_end = input.find('\n');
    const std::string_view name = input.substr(0, line_end);
    input = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
    const std::size_t next = input.find("\n#part ");
    parts.emplace_back(std::string(name), input.substr(0, next));
    input = next == std::string_view::npos ? std::string_view() : input.substr(next + 1);
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile file;
  const auto parts = split_parts(std::string_view(reinterpret_cast<const char*>(data), size));
  file.write(fuzz::stored_archive(parts));
  try {
    fuzz::check_table(read_xlsx_first_sheet(file.path()));
  } catch (const Error&) {
  }
  return 0;
}
