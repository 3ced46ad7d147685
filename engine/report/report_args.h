// The options of one report run, as the report tool's command line gives them.
#pragma once

#include <optional>
#include <string>

#include "engine/base/ordered_blocks.h"
#include "engine/base/paths.h"

namespace ledgerloom {

struct ReportArgs {
  std::string clients;
  std::string transactions;
  std::string output;
  std::optional<std::string> client_id_column;
  std::optional<std::string> client_name_column;
  std::optional<std::string> zip_column;
  std::optional<std::string> transaction_client_id_column;
  std::optional<std::string> transaction_name_column;
  std::optional<std::string> gross_column;
  std::optional<std::string> net_column;
  std::optional<std::string> description_column;
  std::optional<std::string> transaction_type_column;
  bool print_columns = false;
  bool diagnostics = false;
  std::string output_mode = "full";
  // "config/apportionment_zips.xlsx" beside the report tool's program unless set, however the
  // record is made.
  std::string apportionment_file = default_apportionment_path();
  // Threads for the stages that use several; the result is the same with any number.
  std::size_t threads = default_thread_count();
};

}  // namespace ledgerloom
