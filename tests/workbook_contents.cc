#include "tests/workbook_contents.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <stdexcept>

#include "engine/tables/xlsx_reader.h"

namespace ledgerloom::test {
namespace {

struct ZipClose {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ZipClose>;

std::string read_part(zip_t* archive, const std::string& name) {
  zip_stat_t stat;
  if (zip_stat(archive, name.c_str(), 0, &stat) != 0) {
    throw std::runtime_error("no part " + name);
  }
  zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
  if (file == nullptr) throw std::runtime_error("cannot open part " + name);
  std::string bytes(stat.size, '\0');
  const zip_int64_t read = zip_fread(file, bytes.data(), stat.size);
  zip_fclose(file);
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
    throw std::runtime_error("cannot read part " + name);
  }
  return bytes;
}

XmlPart part_of(const std::string& bytes, const std::string& name) {
  auto offset = std::make_shared<std::size_t>(0);
  return {"workbook", name, [&bytes, offset](char* buffer, std::size_t capacity) {
            const std::size_t n = std::min(capacity, bytes.size() - *offset);
            bytes.copy(buffer, n, *offset);
            *offset += n;
            return n;
          }};
}

class RowCollector : public SheetRowSink {
 public:
  explicit RowCollector(std::vector<std::vector<std::string>>& rows) : rows_(rows) {}
  void cell(std::optional<std::uint64_t> column, std::string_view text) override {
    const std::size_t at = column ? static_cast<std::size_t>(*column) : current_.size();
    if (current_.size() <= at) current_.resize(at + 1);
    current_[at] = std::string(text);
  }
  void end_row() override {
    rows_.push_back(std::move(current_));
    current_.clear();
  }

 private:
  std::vector<std::vector<std::string>>& rows_;
  std::vector<std::string> current_;
};

}  // namespace

std::vector<SheetContents> read_workbook(const std::string& path) {
  int error = 0;
  Archive archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
  if (!archive) throw std::runtime_error("cannot open workbook " + path);

  const std::string workbook = read_part(archive.get(), "xl/workbook.xml");
  std::vector<SheetContents> sheets;
  const std::regex sheet_element("<sheet name=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(workbook.begin(), workbook.end(), sheet_element);
       it != std::sregex_iterator(); ++it) {
    sheets.push_back({(*it)[1].str(), {}, {}});
  }

  const SharedStrings no_shared_strings;
  const std::regex filter_element("<autoFilter ref=\"([^\"]*)\"");
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string name = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
    const std::string xml = read_part(archive.get(), name);
    XmlPart part = part_of(xml, name);
    RowCollector collector(sheets[i].rows);
    parse_sheet_rows(part, no_shared_strings, collector);
    std::smatch filter;
    if (std::regex_search(xml, filter, filter_element)) sheets[i].auto_filter = filter[1].str();
  }
  return sheets;
}

std::vector<std::string> sheet_names(const std::vector<SheetContents>& sheets) {
  std::vector<std::string> names;
  for (const auto& s : sheets) names.push_back(s.name);
  return names;
}

const SheetContents& sheet(const std::vector<SheetContents>& sheets, const std::string& name) {
  for (const auto& s : sheets) {
    if (s.name == name) return s;
  }
  throw std::runtime_error("no sheet " + name);
}

}  // namespace ledgerloom::test
