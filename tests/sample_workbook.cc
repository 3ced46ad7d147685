// Writes the sample workbook that the reader tests open with real spreadsheet programs:
// special characters, Unicode, empty cells, numbers in both cell formats, an empty sheet, more
// rows than the column widths look at, and more than 26 columns; and, when a file of texts is
// given, a sheet "Texts" with one of them per row (the file holds them separated by NUL bytes).
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/base/error.h"
#include "engine/workbook/xlsx_package.h"

namespace {

using ledgerloom::CellValue;
using ledgerloom::Sheet;
using ledgerloom::SheetRow;

CellValue text(std::string value) { return CellValue{std::move(value)}; }
CellValue whole(std::int64_t value) { return CellValue{value}; }

std::vector<Sheet> sample_sheets() {
  Sheet clients{
      "Client Totals",
      {
          {text("Client"), text("ZIP"), text("Gross"), text("Net"), whole(2024)},
          {text("Tom & Jerry <Co> \"Q\""), text("97201"), 1234.5, whole(1000)},
          {text("Zo\u00eb \u00c6r\u00f8 \u6771\u4eac \U0001F600"), text("02134"), 0.1, -2.25},
          {text("O'Brien"), CellValue{}, text(""), 7.0},
          {text("two\nlines")},
      }};
  Sheet empty{"Empty", {}};
  Sheet zips{"Zip Totals", {{text("ZIP"), text("Net")}}};
  for (int i = 0; i < 250; ++i) {
    zips.rows.push_back({text(std::to_string(97000 + i)), i * 1.5});
  }
  Sheet wide{"Wide", {{}, {}}};
  for (int j = 1; j <= 28; ++j) wide.rows[0].push_back(text("Column " + std::to_string(j)));
  wide.rows[1].resize(28);
  wide.rows[1][27] = whole(-42);
  return {clients, empty, zips, wide};
}

Sheet texts_sheet(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Sheet texts{"Texts", {}};
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    texts.rows.push_back({text(all.substr(start, end - start))});
    start = end + 1;
  }
  return texts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: sample_workbook OUTPUT.xlsx [TEXTS]\n";
    return 2;
  }
  try {
    std::vector<Sheet> sheets = sample_sheets();
    if (argc == 3) sheets.push_back(texts_sheet(argv[2]));
    ledgerloom::write_workbook(argv[1], sheets);
  } catch (const ledgerloom::Error& error) {
    std::cerr << "Error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
