// What a written workbook holds, read back for end-to-end tests: sheet names, every cell as the
// text stored in the file, and each sheet's auto filter.
#pragma once

#include <string>
#include <vector>

namespace ledgerloom::test {

struct SheetContents {
  std::string name;
  std::vector<std::vector<std::string>> rows;  // every row element in order; "" for no cell
  std::string auto_filter;                     // the range, such as "A1:E4"; "" without one
};

// Reads every worksheet of a workbook as the report tool writes it (sheet N in
// xl/worksheets/sheetN.xml). Numbers come back as the text stored in the file ("10.01").
// Throws std::runtime_error when the file is no such workbook.
std::vector<SheetContents> read_workbook(const std::string& path);

// The names of the sheets, in order.
std::vector<std::string> sheet_names(const std::vector<SheetContents>& sheets);

// The sheet of that name; throws std::runtime_error when there is none.
const SheetContents& sheet(const std::vector<SheetContents>& sheets, const std::string& name);

}  // namespace ledgerloom::test
