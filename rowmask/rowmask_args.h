// The options of one de-identification run, as the de-identification tool's command line gives
// them.
#pragma once

#include <optional>
#include <string>

#include "engine/base/ordered_blocks.h"
#include "engine/base/paths.h"
#include "engine/report/column_roles.h"
#include "engine/tables/table_input.h"

namespace ledgerloom {

// The column options (`client_name_column`, ...) come from `ColumnOptions`; the command line fills
// in the tool's default headers (`COLUMN_ROLES`) for those not given. Header texts are compared
// with the files' headers in normalised form; an empty header text means the column is found by
// its alias list instead.
struct RowmaskArgs : ColumnOptions {
  // Resolved where they enter (`GivenPath`); the tool uses only the resolved paths.
  GivenPath clients;
  GivenPath transactions;
  GivenPath output_dir = "anonymized_output";
  // How each input is laid out: its header row, and the delimiter of a .csv file.
  TableFormat clients_format;
  TableFormat transactions_format;
  std::string style = "code";  // "code" or "fake-name"
  bool keep_extra_client_columns = false;
  bool check_leaks = false;
  // Where a successful run writes its run record: expanded and in normal form.
  std::optional<std::string> summary_json;
  // Reads and writes nothing: only removes what killed runs left beside the two workbooks.
  bool remove_leftovers = false;
  // The decisions file the run applies before matching, when one is given.
  std::optional<GivenPath> decisions;
  // Threads for the stages that use several; the result is the same with any number.
  std::size_t threads = default_thread_count();
};

}  // namespace ledgerloom
