/*
 * Builds the JSON record of a finished run from its result and its settings: the files read and
 * written, the alias style, the row counts and the outcome of the optional checks. Keys appear in
 * the order they are assigned, because the ordered JSON type keeps insertion order.
 */
#include "rowmask/rowmask_record.h"

#include "engine/base/paths.h"
#include "engine/report/run_record.h"

namespace ledgerloom {

nlohmann::ordered_json rowmask_run_record(const AnonymizeResult& result, const RowmaskArgs& args) {
  nlohmann::ordered_json record = run_record_head("rowmask");
  record["outputs"] = {{"clients", resolved_path(result.clients)},
                       {"transactions", resolved_path(result.transactions)}};
  record["inputs"] = {{"clients", resolved_path(args.clients.resolved)},
                      {"transactions", resolved_path(args.transactions.resolved)}};
  record["style"] = args.style;
  // The rows written are derived: 10 transactions with 2 payouts removed give 8. The transaction
  // count must therefore include the removed rows.
  record["counts"] = {
      {"matched", result.matched_count},
      {"unmatched", result.unmatched_count},
      {"removed_payouts", result.removed_payout_count},
      {"clients", result.client_count},
      {"transactions", result.transaction_count},
      {"transactions_written", result.transaction_count - result.removed_payout_count}};
  // The key is present in every record: null means the check was not asked for, which differs from
  // a check with 0 findings.
  record["leak_check"] =
      args.check_leaks ? nlohmann::ordered_json{{"checked", true}, {"findings", result.leaks.count}}
                       : nlohmann::ordered_json(nullptr);
  // Unlike the leak check, this key is left out altogether when the result holds no decisions.
  if (result.decisions) record["decisions"] = decisions_record(*result.decisions);
  return record;
}

}  // namespace ledgerloom
