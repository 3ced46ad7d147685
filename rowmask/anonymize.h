// One run of the de-identification tool, from its parsed command line to the two written
// workbooks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "engine/base/paths.h"
#include "engine/base/progress.h"
#include "engine/report/decisions.h"
#include "rowmask/leak_scan.h"
#include "rowmask/rowmask_args.h"

namespace ledgerloom {

// The names of the two workbooks in the output folder.
inline constexpr const char* ANONYMIZED_CLIENTS_FILE = "anonymized_client_details.xlsx";
inline constexpr const char* ANONYMIZED_TRANSACTIONS_FILE = "anonymized_transaction_report.xlsx";

// Where the two workbooks go: the output folder in normal form and the two paths in it.
struct DeidentifiedPaths {
  std::string folder;
  std::string clients;
  std::string transactions;
};

DeidentifiedPaths deidentified_paths(const GivenPath& output_dir);

// What a finished run wrote and counted.
struct AnonymizeResult {
  std::string clients;       // path of the client workbook written
  std::string transactions;  // path of the transaction workbook written
  std::size_t matched_count = 0;
  std::size_t unmatched_count = 0;
  std::size_t removed_payout_count = 0;  // transaction rows read minus transaction rows written
  std::size_t client_count = 0;          // client rows read, each written
  std::size_t transaction_count = 0;     // transaction rows read
  // With a decisions file: its decisions and the rows each applied to.
  std::optional<DecisionsApplied> decisions;
  LeakReport leaks;  // with `check_leaks`: what the written workbooks were found to hold
};

// Reads both inputs, de-identifies them and writes the two workbooks at `paths`. Raises
// Error on any failure. With `check_leaks` both workbooks are read back and scanned
// (leak_scan.h) before either replaces anything: when anything is found, neither is left in the
// folder, any workbook that was at their paths before stays as it was, and the findings come back
// in `leaks`. Each stage is reported to `progress`.
AnonymizeResult anonymize_files(const RowmaskArgs& args, const DeidentifiedPaths& paths,
                                Progress& progress);

}  // namespace ledgerloom
