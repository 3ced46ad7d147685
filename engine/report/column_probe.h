// How the columns of both inputs would be found, for a program that helps the user choose them:
// what `ziptally --inspect-columns` prints (doc/inspect-columns.md). Nothing is written.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/report/columns.h"
#include "engine/report/report_args.h"
#include "engine/tables/table_input.h"

namespace ledgerloom {

// Data rows of each file read: as many as the ZIP fallback scores.
inline constexpr std::size_t INSPECTED_ROWS = 50;
// Rows from the top searched for the row that holds the headers.
inline constexpr std::size_t HEADER_ROW_SEARCH = 30;
// Data rows the inspection shows.
inline constexpr std::size_t SAMPLE_ROWS = 5;

struct InspectedFile {
  std::string path;  // as resolved
  TableFileKind kind = TableFileKind::csv;
  TableFormat format;  // the layout the headers and roles below come from: the given one, with
                       // the proposals applied
  std::optional<std::size_t> proposed_header_row;  // set when it differs from the given one
  std::optional<char> proposed_delimiter;          // likewise, .csv only
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> sample_rows;  // one text per header
};

struct ColumnInspection {
  bool same_file = false;        // both paths name one file
  bool inputs_reversed = false;  // the files look given in each other's place
  InspectedFile clients;
  InspectedFile transactions;
  std::array<ColumnFinding, COLUMN_ROLE_COUNT> roles;  // as `look_for_columns` finds them
};

// Reads the start of both inputs laid out as `args` says, proposes a header row where another
// row of the first HEADER_ROW_SEARCH names more of the file's column roles than the given one,
// and a ';' delimiter for a .csv file whose lines semicolons split into better headers than
// commas do; then looks for every column role in the file laid out so. Raises what reading the
// files raises (a missing file, an unsupported suffix, a damaged workbook).
ColumnInspection inspect_columns(const ReportArgs& args);

// The inspection as one JSON object on one line, the form doc/inspect-columns.md describes.
std::string inspection_json(const ColumnInspection& inspection);

}  // namespace ledgerloom
