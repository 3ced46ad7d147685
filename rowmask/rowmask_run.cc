#include "rowmask/rowmask_run.h"

#include <string>

#include "engine/base/console_text.h"
#include "engine/base/error.h"
#include "engine/base/paths.h"
#include "engine/report/run_record.h"
#include "rowmask/anonymize.h"
#include "rowmask/rowmask_record.h"

namespace ledgerloom {

void run_rowmask(const RowmaskArgs& args, std::ostream& out, Progress& progress) {
  const std::string output_dir = normal_path(expand_home(args.output_dir));
  const std::string clients_path = expand_home(args.clients);
  const std::string transactions_path = expand_home(args.transactions);
  const std::string clients_output = join_path(output_dir, ANONYMIZED_CLIENTS_FILE);
  const std::string transactions_output = join_path(output_dir, ANONYMIZED_TRANSACTIONS_FILE);
  for (const std::string& written : {clients_output, transactions_output}) {
    refuse_output_over_input(written, {clients_path, transactions_path});
  }
  if (args.summary_json) {
    refuse_summary_over_files(
        *args.summary_json, {clients_output, transactions_output, clients_path, transactions_path});
  }

  const AnonymizeResult result = anonymize_files(args, progress);
  // Found leaks fail the run below, after their lines are printed: no record then.
  if (result.leaks.count == 0 && (args.summary_json || progress.has_channel())) {
    deliver_run_record(rowmask_run_record(result, args), args.summary_json, progress);
  }
  out << "Wrote " << console_text(result.clients) << "\n";
  out << "Wrote " << console_text(result.transactions) << "\n";
  out << "Matched anonymized transactions: " << result.matched_count << "\n";
  out << "Unmatched anonymized transactions: " << result.unmatched_count << "\n";
  out << "Negative payout rows removed: " << result.removed_payout_count << "\n";
  if (result.leaks.count > 0) {
    out << leak_report_text(result.leaks) << std::flush;
    throw Error("The de-identified files may still contain personal data; they were removed.");
  }
  out << std::flush;
}

}  // namespace ledgerloom
