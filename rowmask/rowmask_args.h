// The options of one de-identification run, as the de-identification tool's command line gives
// them.
#pragma once

#include <optional>
#include <string>

#include "engine/base/ordered_blocks.h"

namespace ledgerloom {

// Header texts are compared with the files' headers in normalised form; an empty header text
// means the column is found by its alias list instead.
struct RowmaskArgs {
  std::string clients;
  std::string transactions;
  std::string output_dir = "anonymized_output";
  std::string client_name_column = "Client";
  std::string zip_column = "Zip";
  std::string transaction_name_column = "Client Name";
  std::optional<std::string> client_id_column;
  std::optional<std::string> transaction_client_id_column;
  std::optional<std::string> description_column;
  std::string gross_column = "Amount";
  std::string net_column = "Net";
  std::string transaction_type_column = "Transaction Type";
  std::string style = "code";  // "code" or "fake-name"
  bool keep_extra_client_columns = false;
  // Threads for the stages that use several; the result is the same with any number.
  std::size_t threads = default_thread_count();
};

}  // namespace ledgerloom
