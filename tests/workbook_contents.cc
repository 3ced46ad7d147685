/*
 * Unpacks a workbook into plain strings that tests can compare. The sheet names come from the
 * workbook part, in order; each sheet's XML then goes through the engine's row parser, which feeds
 * a RowCollector, and a regular expression picks out the filter range. A missing part ends the
 * reading with an exception.
 */
#include "tests/workbook_contents.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <regex>
#include <stdexcept>

#include "engine/tables/xlsx_reader.h"
#include "engine/testing/test_support.h"

namespace ledgerloom::test {
namespace {

std::string read_part(const std::vector<test_support::ArchivePart>& parts,
                      const std::string& name) {
  std::optional<std::string> bytes = test_support::part_bytes(parts, name);
  if (!bytes) throw std::runtime_error("no part " + name);
  return std::move(*bytes);
}

class RowCollector : public SheetRowSink {
 public:
  explicit RowCollector(std::vector<std::vector<std::string>>& rows) : rows_(rows) {}
  void cell(std::optional<std::uint64_t> column, std::string_view text) override {
    // A cell without a column goes right after the last one. A first cell at column 3 grows the
    // row to 4 entries, the three before it "".
    const std::size_t at = column ? static_cast<std::size_t>(*column) : current_.size();
    if (current_.size() <= at) current_.resize(at + 1);
    current_[at] = std::string(text);
  }
  void end_row() override {
    // The clear puts the moved-from row back into a known empty state. A row without cells is
    // stored as an empty vector, which keeps later row indexes right.
    rows_.push_back(std::move(current_));
    current_.clear();
  }

 private:
  std::vector<std::vector<std::string>>& rows_;
  std::vector<std::string> current_;
};

}  // namespace

std::vector<SheetContents> read_workbook(const std::string& path) {
  const std::vector<test_support::ArchivePart> parts = test_support::archive_parts(path);
  if (parts.empty()) throw std::runtime_error("cannot open workbook " + path);

  const std::string workbook = read_part(parts, "xl/workbook.xml");
  std::vector<SheetContents> sheets;
  const std::regex sheet_element("<sheet name=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(workbook.begin(), workbook.end(), sheet_element);
       it != std::sregex_iterator(); ++it) {
    sheets.push_back({(*it)[1].str(), {}, {}});
  }

  const SharedStrings no_shared_strings;
  const std::regex filter_element("<autoFilter ref=\"([^\"]*)\"");
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // Pairs sheets with parts by position alone: the second name listed belongs to sheet2.xml.
    const std::string name = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
    const std::string xml = read_part(parts, name);
    XmlPart part = test_support::text_part(xml, name, SIZE_MAX);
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

// The result refers into the given vector, so the caller must keep that vector alive.
const SheetContents& sheet(const std::vector<SheetContents>& sheets, const std::string& name) {
  for (const auto& s : sheets) {
    if (s.name == name) return s;
  }
  throw std::runtime_error("no sheet " + name);
}

}  // namespace ledgerloom::test
