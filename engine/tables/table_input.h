// Reading one spreadsheet file (.csv, .tsv or the first worksheet of an .xlsx) into a Table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/progress.h"
#include "engine/tables/table.h"

namespace ledgerloom {

// How one input file is laid out, where it differs from the usual: a first row of headers and, in
// a .csv file, commas.
struct TableFormat {
  // The row of the file that holds the headers, counted from 1 as a spreadsheet program shows
  // them (for .csv and .tsv the record, an empty line counting as one); the rows above it are
  // skipped and the data rows are numbered on from it.
  std::size_t header_row = 1;
  // The field separator of a .csv file; .tsv files are always tab-separated, .xlsx files have
  // none. Any one ASCII character but a double quote and a line break.
  char delimiter = ',';

  friend bool operator==(const TableFormat&, const TableFormat&) = default;
};

// The readers, by the suffix of the file name.
enum class TableFileKind { csv, tsv, xlsx };

// The kind of the file at `path`, with the failures of `load_table` below: "File not found:
// {path}" first, then "Unsupported file type ...".
TableFileKind table_file_kind(const std::string& path);

// Chooses the reader by the path's suffix, compared lower-cased. Raises "File not found: {path}"
// when nothing is at the path (before the suffix is looked at), and "Unsupported file type
// '{suffix}'. Use .xlsx, .csv, or .tsv." for any other suffix. The path is used as given (a
// leading "~" is the caller's to expand).
Table load_table(const std::string& path);
// The same, reporting the bytes read as `stage` of `progress`.
Table load_table(const std::string& path, Progress& progress, ProgressStage stage);
// The same for a file laid out as `format` says, read on up to `threads` threads (the same table
// whatever their number).
Table load_table(const std::string& path, const TableFormat& format, Progress& progress,
                 ProgressStage stage, std::size_t threads = 1);
// The headers and at most `rows` data rows of the file, read as `load_table` reads them; the
// reading stops there (a .csv or .tsv file is still read and checked as UTF-8 whole).
Table load_table_head(const std::string& path, const TableFormat& format, std::size_t rows);

// Delimited UTF-8 text with double-quote quoting; `delimiter` is ',' or '\t'. Headers are taken
// as written, cells cleaned (see engine/csv_reader.h for the rules). Raises "Could not read
// {path}: ..." for a file that cannot be read, is not UTF-8, holds a NUL character, a field
// longer than 131072 characters or a record of more than 16384 fields.
Table read_delimited(const std::string& path, char delimiter);
// The same, reporting the bytes of the file parsed as `stage` of `progress`, with the headers in
// record `header_row` (the records above it skipped) and at most `row_limit` rows, on up to
// `threads` threads.
Table read_delimited(const std::string& path, char delimiter, Progress& progress,
                     ProgressStage stage, std::size_t header_row = 1,
                     std::size_t row_limit = SIZE_MAX, std::size_t threads = 1);

// The first worksheet (first sheet tab) of an .xlsx workbook. Headers and cells are cleaned; an
// empty header becomes "Column {n}"; rows without any text are dropped (see
// engine/xlsx_reader.h). Raises "Workbook does not contain any sheets." and "Could not read
// {path}: ..." for a file that is no workbook archive, lacks a part, holds broken XML or trips
// one of the reader's bounds.
Table read_xlsx_first_sheet(const std::string& path);
// The same, reporting the unpacked bytes of the shared strings and the worksheet read as `stage`
// of `progress`, with the headers in row `header_row`: the rows numbered below it (by their `r`
// attribute, or one after the row before) are skipped, and the first row at or after it gives the
// headers. With `header_row` 1 the first row element gives them, whatever its number.
// With `row_limit`, the reading stops after that many rows of the table. Without one, the rows
// are read on up to `threads` threads, giving the same table or error as one.
Table read_xlsx_first_sheet(const std::string& path, Progress& progress, ProgressStage stage,
                            std::size_t header_row = 1, std::size_t row_limit = SIZE_MAX,
                            std::size_t threads = 1);

// The suffix of a path's last component: from its last "." on; a leading "." of the component
// starts none; "" when there is none. Letter case kept.
std::string path_suffix(std::string_view path);

}  // namespace ledgerloom
