// The XML of a workbook's parts, packed into a fresh archive for every input: mutations reach the
// XML readers and the sheet's layout directly instead of breaking compressed data.
//
// Input: up to four parts separated by a line "#part": the worksheet, the shared strings, the
// workbook and its relationships. Parts left out are those of a plain one-sheet workbook.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/error.h"
#include "engine/tables/table_input.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/stored_archive.h"

namespace {

using namespace ledgerloom;

constexpr std::string_view SEPARATOR = "\n#part\n";

const char* const DEFAULT_WORKBOOK =
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
const char* const DEFAULT_RELATIONSHIPS =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)";

std::vector<std::string_view> split_parts(std::string_view input) {
  std::vector<std::string_view> parts;
  while (parts.size() < 3) {
    const std::size_t at = input.find(SEPARATOR);
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(0, at));
    input.remove_prefix(at + SEPARATOR.size());
  }
  parts.push_back(input);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile file;
  const auto parts = split_parts(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<std::pair<std::string, std::string_view>> entries = {
      {"xl/worksheets/sheet1.xml", parts[0]},
      {"xl/workbook.xml", parts.size() > 2 ? parts[2] : DEFAULT_WORKBOOK},
      {"xl/_rels/workbook.xml.rels", parts.size() > 3 ? parts[3] : DEFAULT_RELATIONSHIPS},
  };
  if (parts.size() > 1) entries.push_back({"xl/sharedStrings.xml", parts[1]});
  file.write(fuzz::stored_archive(entries));
  try {
    fuzz::check_table(read_xlsx_first_sheet(file.path()));
  } catch (const Error&) {
  }
  return 0;
}
