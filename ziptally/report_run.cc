#include "ziptally/report_run.h"

#include "engine/base/console_text.h"
#include "engine/base/error.h"
#include "engine/base/file_fingerprint.h"
#include "engine/base/paths.h"
#include "engine/report/audit.h"
#include "engine/report/correlation.h"
#include "engine/report/preflight.h"
#include "engine/report/report_workbook.h"
#include "engine/report/run_record.h"
#include "engine/tables/table_input.h"

namespace ledgerloom {
namespace {

// The audit sheets, and the mismatch warnings added to the findings before anything is written,
// so that the "Preflight Checks" sheet and the printed lines carry them.
std::vector<Sheet> audit_sheets(const ReportArgs& args, const Table& clients,
                                const Table& transactions, CorrelationResult& result) {
  AuditSources sources{.args = args, .program = "ziptally", .version = LEDGERLOOM_VERSION};
  sources.files.push_back(
      {"Client list", args.clients, fingerprint_file(expand_home(args.clients)), clients.size()});
  sources.files.push_back({"Transaction report", args.transactions,
                           fingerprint_file(expand_home(args.transactions)), transactions.size()});
  AuditedFile lookup{"Apportionment lookup", args.apportionment_file, std::nullopt, 0};
  if (result.apportionment.enabled) {
    const std::string path = expand_home(args.apportionment_file);
    const Table table = load_table(path);
    lookup.fingerprint = fingerprint_file(path);
    lookup.rows_read = table.size();
    sources.trimet_partial_zips = apportionment_lookup_from_table(table).trimet_partial;
  }
  sources.files.push_back(std::move(lookup));
  Audit audit = build_audit(result, sources);
  auto& issues = result.metadata.preflight_issues;
  issues.insert(issues.end(), audit.mismatches.begin(), audit.mismatches.end());
  return std::move(audit.sheets);
}

}  // namespace

void run_ziptally(const ReportArgs& args, std::ostream& out, Progress& progress) {
  const std::string output = expand_home(args.output);
  if (!output_suffix_is_xlsx(output)) throw Error("Output path must end in .xlsx.");
  const std::string clients_path = expand_home(args.clients);
  const std::string transactions_path = expand_home(args.transactions);
  const std::string lookup_path = expand_home(args.apportionment_file);
  refuse_output_over_input(output, {clients_path, transactions_path, lookup_path});
  if (args.summary_json) {
    refuse_summary_over_files(*args.summary_json,
                              {output, clients_path, transactions_path, lookup_path});
  }

  const Table clients = load_table(clients_path, progress, ProgressStage::reading_clients);
  const Table transactions =
      load_table(transactions_path, progress, ProgressStage::reading_transactions);
  CorrelationResult result = correlate(clients, transactions, args, local_today(), progress);
  if (args.print_columns) {
    print_column_report(result.metadata, out);
    out << std::flush;  // stays on screen when writing the workbook fails
  }

  std::vector<Sheet> appended;
  if (args.with_audit) appended = audit_sheets(args, clients, transactions, result);
  std::vector<std::string> sheets =
      write_xlsx(output, result, std::move(appended), args.threads, progress);
  if (args.summary_json || progress.has_channel()) {
    ReportRunFacts facts{.output = resolved_path(output),
                         .sheets = std::move(sheets),
                         .clients = resolved_path(clients_path),
                         .transactions = resolved_path(transactions_path)};
    if (result.apportionment.enabled) facts.lookup = resolved_path(lookup_path);
    deliver_run_record(report_run_record(result, facts), args.summary_json, progress);
  }

  const auto& m = result.metadata;
  out << "Wrote " << console_text(normal_path(output)) << "\n";
  out << "Matched transactions: " << result.matched_count() << "\n";
  out << "Unmatched transactions: " << result.unmatched.size() << "\n";
  out << "Negative payout rows skipped: " << m.skipped_negative_count << "\n";
  if (!m.preflight_issues.empty()) {
    out << "Preflight warnings:\n";
    for (const auto& issue : m.preflight_issues) {
      out << "- [" << console_text(issue.severity) << "] " << console_text(issue.title) << ": "
          << console_text(issue.detail) << "\n";
    }
  }
  if (!m.missing_zip_clients.empty()) {
    out << "Please add zip codes to these clients:\n";
    for (const auto& name : m.missing_zip_clients) out << "- " << console_text(name) << "\n";
  }
  out << std::flush;
}

}  // namespace ledgerloom
