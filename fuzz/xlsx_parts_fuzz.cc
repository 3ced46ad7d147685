// The XML of a workbook's parts, packed into a fresh archive for every input: mutations reach the
// XML readers and the sheet's layout directly instead of breaking compressed data.
//
// Input: up to four parts separated by a line "#part": the worksheet, the shared strings, the
// workbook and its relationships. Parts left out are those of a plain one-sheet workbook.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/error.h"
#include "engine/tables/table_input.h"
#include "fuzz/fuzz_support.h"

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

// The archive's bytes: every part stored uncompressed.
std::string stored_archive(const std::vector<std::pair<const char*, std::string_view>>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) fuzz::broken("an archive can be made in memory");
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) fuzz::broken("an archive can be made in memory");
  for (const auto& [name, content] : parts) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_OVERWRITE);
    if (index < 0) fuzz::broken("a part can be added");
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(archive) != 0) fuzz::broken("the archive can be closed");
  std::string bytes;
  if (zip_source_open(buffer) == 0) {
    char chunk[1 << 14];
    zip_int64_t n;
    while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0) {
      bytes.append(chunk, static_cast<std::size_t>(n));
    }
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile file;
  const auto parts = split_parts(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<std::pair<const char*, std::string_view>> entries = {
      {"xl/worksheets/sheet1.xml", parts[0]},
      {"xl/workbook.xml", parts.size() > 2 ? parts[2] : DEFAULT_WORKBOOK},
      {"xl/_rels/workbook.xml.rels", parts.size() > 3 ? parts[3] : DEFAULT_RELATIONSHIPS},
  };
  if (parts.size() > 1) entries.push_back({"xl/sharedStrings.xml", parts[1]});
  file.write(stored_archive(entries));
  try {
    fuzz::check_table(read_xlsx_first_sheet(file.path()));
  } catch (const Error&) {
  }
  return 0;
}
