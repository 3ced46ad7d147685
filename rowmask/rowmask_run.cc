#include "rowmask/rowmask_run.h"

#include <string>

#include "engine/base/console_text.h"
#include "engine/base/error.h"
#include "engine/base/paths.h"
#include "engine/workbook/xlsx_package.h"
#include "rowmask/anonymize.h"

namespace ledgerloom {

void run_rowmask(const RowmaskArgs& args, std::ostream& out, Progress& progress) {
  const std::string output_dir = normal_path(expand_home(args.output_dir));
  if (args.remove_leftovers) {
    return remove_leftovers_of({join_path(output_dir, ANONYMIZED_CLIENTS_FILE),
                                join_path(output_dir, ANONYMIZED_TRANSACTIONS_FILE)},
                               out);
  }
  for (const char* name : {ANONYMIZED_CLIENTS_FILE, ANONYMIZED_TRANSACTIONS_FILE}) {
    refuse_output_over_input(join_path(output_dir, name),
                             {expand_home(args.clients), expand_home(args.transactions)});
  }

  const AnonymizeResult result = anonymize_files(args, progress);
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
