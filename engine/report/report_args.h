// The options of one report run, as the report tool's command line gives them.
#pragma once

#include <optional>
#include <string>

#include "engine/base/ordered_blocks.h"
#include "engine/base/paths.h"
#include "engine/report/column_roles.h"
#include "engine/tables/table_input.h"

namespace ledgerloom {

// The column options (`client_name_column`, ...) come from `ColumnOptions`.
struct ReportArgs : ColumnOptions {
  // Resolved where they enter (`GivenPath`); the tool uses only the resolved paths.
  GivenPath clients;
  GivenPath transactions;
  GivenPath output;
  // How each input is laid out: its header row, and the delimiter of a .csv file.
  TableFormat clients_format;
  TableFormat transactions_format;
  // Print how the columns of both inputs are found, as JSON, and write nothing.
  bool inspect_columns = false;
  bool print_columns = false;
  bool diagnostics = false;
  bool with_audit = false;   // adds the audit sheets
  bool with_filing = false;  // adds the "Filing Figures" sheet, after the audit sheets
  // Reads and writes nothing: only removes what killed runs left beside `output`.
  bool remove_leftovers = false;
  std::string output_mode = "full";
  // Where a successful run writes its run record: expanded and in normal form.
  std::optional<std::string> summary_json;
  // "config/apportionment_zips.xlsx" beside the report tool's program unless set, however the
  // record is made.
  GivenPath apportionment_file = default_apportionment_path();
  // Reads the client list only and prints it as JSON (`client_list_json`); writes nothing.
  bool list_clients = false;
  // The decisions file the run applies before matching, when one is given.
  std::optional<GivenPath> decisions;
  // Threads for the stages that use several; the result is the same with any number.
  std::size_t threads = default_thread_count();
};

}  // namespace ledgerloom
