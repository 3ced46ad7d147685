/*
 * Picks a reader for a spreadsheet file by its name's suffix and returns the Table it builds. Each
 * loading function ends in read_table, which has table_file_kind check the path first, so a
 * missing file or unsupported suffix throws before a reader is called. The entry points differ
 * only in the layout, progress, row limit and threads they pass on.
 */
#include "engine/tables/table_input.h"

#include "engine/base/error.h"
#include "engine/base/paths.h"

namespace ledgerloom {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Trailing slashes are dropped first, so "folder.csv/" gives ".csv".
std::string path_suffix(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A dot at index 0 starts no suffix: ".bashrc" gives "", while "..csv" has its last dot at 1 and
  // gives ".csv".
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot));
}

Table load_table(const std::string& path) {
  Progress unreported;
  // The stage only fills the parameter, since this local Progress is discarded on return.
  return load_table(path, unreported, ProgressStage::reading_clients);
}

Table load_table(const std::string& path, Progress& progress, ProgressStage stage) {
  return load_table(path, TableFormat{}, progress, stage);
}

TableFileKind table_file_kind(const std::string& path) {
  if (nothing_at(path)) throw Error("File not found: " + path);
  const std::string suffix = path_suffix(path);
  const std::string lowered = ascii_lower(suffix);
  if (lowered == ".csv") return TableFileKind::csv;
  if (lowered == ".tsv") return TableFileKind::tsv;
  if (lowered == ".xlsx") return TableFileKind::xlsx;
  // Quotes the suffix before lower-casing, so "data.Numbers" is reported as '.Numbers'.
  throw Error("Unsupported file type '" + suffix + "'. Use .xlsx, .csv, or .tsv.");
}

namespace {

Table read_table(const std::string& path, const TableFormat& format, Progress& progress,
                 ProgressStage stage, std::size_t rows, std::size_t threads) {
  switch (table_file_kind(path)) {
    case TableFileKind::csv:
      return read_delimited(path, format.delimiter, progress, stage, format.header_row, rows,
                            threads);
    case TableFileKind::tsv:
      return read_delimited(path, '\t', progress, stage, format.header_row, rows, threads);
    case TableFileKind::xlsx:
      break;
  }
  return read_xlsx_first_sheet(path, progress, stage, format.header_row, rows, threads);
}

}  // namespace

Table load_table(const std::string& path, const TableFormat& format, Progress& progress,
                 ProgressStage stage, std::size_t threads) {
  // SIZE_MAX means no row limit.
  return read_table(path, format, progress, stage, SIZE_MAX, threads);
}

Table load_table_head(const std::string& path, const TableFormat& format, std::size_t rows) {
  Progress unreported;
  return read_table(path, format, unreported, ProgressStage::reading_clients, rows, 1);
}

}  // namespace ledgerloom
