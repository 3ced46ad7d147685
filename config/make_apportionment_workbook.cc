// Makes the apportionment lookup workbook from its reviewable text form, with the project's own
// workbook writer: one sheet headed "Portland", "Multnomah", "Trimet", "Oregon" and
// "Trimet (partial)", every ZIP a text cell, so that ZIPs with a leading zero keep it in any
// spreadsheet program.
//
// Usage: make_apportionment_workbook LISTS.csv WORKBOOK.xlsx
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/base/error.h"
#include "engine/base/normalize.h"
#include "engine/report/apportionment.h"
#include "engine/tables/table_input.h"
#include "engine/workbook/sheet.h"
#include "engine/workbook/xlsx_package.h"

namespace ledgerloom {
namespace {

// The lists as one sheet. The columns must be the four categories in their order, then the
// partly-inside district ZIPs, and every cell a five-digit ZIP or empty: the workbook is derived
// data, and a slip in it would silently move income between categories.
Sheet lookup_sheet(const Table& lists, const std::string& path) {
  const std::vector<std::string>& headers = lists.columns();
  std::vector<std::string_view> expected(APPORTIONMENT_CATEGORIES.begin(),
                                         APPORTIONMENT_CATEGORIES.end());
  expected.push_back(TRIMET_PARTIAL_COLUMN);
  if (!std::equal(headers.begin(), headers.end(), expected.begin(), expected.end())) {
    throw Error("The columns of " + path +
                " must be Portland, Multnomah, Trimet, Oregon and Trimet (partial).");
  }
  Sheet sheet{"Apportionment ZIPs", {}};
  sheet.rows.reserve(lists.size() + 1);
  sheet.rows.emplace_back(headers.begin(), headers.end());
  for (std::size_t r = 0; r < lists.size(); ++r) {
    SheetRow row;
    for (std::size_t c = 0; c < headers.size(); ++c) {
      const std::string_view zip = lists.cell(r, c);
      if (zip.empty()) {
        row.emplace_back();
        continue;
      }
      if (!is_five_digit_zip(zip)) {
        throw Error("Row " + std::to_string(r + 2) + " of " + path + " holds '" + std::string(zip) +
                    "' under " + headers[c] + ", which is no five-digit ZIP.");
      }
      row.emplace_back(std::string(zip));
    }
    sheet.rows.push_back(std::move(row));
  }
  return sheet;
}

}  // namespace
}  // namespace ledgerloom

int main(int argc, char** argv) {
  using namespace ledgerloom;
  if (argc != 3) {
    std::fputs("usage: make_apportionment_workbook LISTS.csv WORKBOOK.xlsx\n", stderr);
    return 2;
  }
  try {
    const std::string source = argv[1];
    write_workbook(argv[2], {lookup_sheet(load_table(source), source)});
    std::printf("Wrote %s\n", argv[2]);
  } catch (const Error& error) {
    std::fprintf(stderr, "Error: %s\n", error.what());
    return 1;
  }
  return 0;
}
