/*
 * Works in one of two modes. With `remove_leftovers` set it finishes interrupted replacements,
 * clears leftovers and returns before anonymize_files is reached. Otherwise it checks the paths,
 * has anonymize_files do the work, delivers the run record and prints the counts to `out`; a leak
 * count above zero ends that summary with an Error.
 */
#include "rowmask/rowmask_run.h"

#include <string>

#include "engine/base/atomic_file.h"
#include "engine/base/console_text.h"
#include "engine/base/error.h"
#include "engine/base/paths.h"
#include "engine/report/run_record.h"
#include "engine/workbook/xlsx_package.h"
#include "rowmask/anonymize.h"
#include "rowmask/rowmask_record.h"

namespace ledgerloom {

void run_rowmask(const RowmaskArgs& args, std::ostream& out, Progress& progress) {
  const DeidentifiedPaths paths = deidentified_paths(args.output_dir);
  if (args.remove_leftovers) {
    // A pair whose replacement a killed run had begun is completed first.
    for (const auto& completed : finish_interrupted_commits(
             paths.folder, {ANONYMIZED_CLIENTS_FILE, ANONYMIZED_TRANSACTIONS_FILE})) {
      out << "Completed " << console_text(completed.string()) << "\n";
    }
    std::vector<std::string> outputs = {paths.clients, paths.transactions};
    if (args.summary_json) outputs.push_back(*args.summary_json);
    return remove_leftovers_of(outputs, out);
  }
  for (const std::string& output : {paths.clients, paths.transactions}) {
    refuse_output_over_input(output, {args.clients.resolved, args.transactions.resolved});
  }

  if (args.summary_json) {
    refuse_summary_over_files(
        *args.summary_json,
        {paths.clients, paths.transactions, args.clients.resolved, args.transactions.resolved});
    // Stands ahead of anonymize_files, so that a refused summary path costs no work on the
    // workbooks.
    refuse_unwritable_file(*args.summary_json);
  }

  const AnonymizeResult result = anonymize_files(args, paths, progress);
  // Found leaks fail the run below, after their lines are printed: no record then.
  if (result.leaks.count == 0 && (args.summary_json || progress.has_channel())) {
    // Delivered before the summary is printed: if this throws, no "Wrote" line has claimed
    // success. `summary_json` may be absent here, when the progress channel alone asks for the
    // record.
    deliver_run_record(rowmask_run_record(result, args), args.summary_json, progress);
  }
  out << "Wrote " << console_text(result.clients) << "\n";
  out << "Wrote " << console_text(result.transactions) << "\n";
  out << "Matched anonymized transactions: " << result.matched_count << "\n";
  out << "Unmatched anonymized transactions: " << result.unmatched_count << "\n";
  out << "Negative payout rows removed: " << result.removed_payout_count << "\n";
  if (result.decisions) {
    const std::vector<std::size_t> unused = result.decisions->unused();
    if (!unused.empty()) {
      out << "Unused decisions: " << console_text(decision_rows_text(*result.decisions, unused, 20))
          << "\n";
    }
  }
  if (result.leaks.count > 0) {
    // Flushed before the throw, so that the findings are out ahead of whatever the caller reports
    // about the Error.
    out << leak_report_text(result.leaks) << std::flush;
    throw Error("The de-identified files may still contain personal data; they were removed.");
  }
  out << std::flush;
}

}  // namespace ledgerloom
