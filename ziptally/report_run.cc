/*
 * Carries out one run of the report, from the parsed settings to the workbook and the printed
 * summary. Listing, inspecting and removing leftovers are answered first and end the run.
 * Otherwise the output paths are checked, both tables are loaded and correlated, and the optional
 * sheets are built and handed to the writer together with the result. The correlation result is
 * shared by the later steps, and the audit adds warnings to it, so the audit must come before the
 * writing. Failures found here are thrown as errors for the caller to print.
 */
#include "ziptally/report_run.h"

#include "engine/base/atomic_file.h"
#include "engine/base/console_text.h"
#include "engine/base/error.h"
#include "engine/base/file_fingerprint.h"
#include "engine/base/paths.h"
#include "engine/report/audit.h"
#include "engine/report/client_listing.h"
#include "engine/report/column_probe.h"
#include "engine/report/correlation.h"
#include "engine/report/filing.h"
#include "engine/report/preflight.h"
#include "engine/report/report_workbook.h"
#include "engine/report/run_record.h"
#include "engine/tables/cell_length.h"
#include "engine/tables/table_input.h"
#include "engine/workbook/xlsx_package.h"

namespace ledgerloom {
namespace {

// The audit sheets, and the mismatch warnings added to the findings before anything is written,
// so that the "Preflight Checks" sheet and the printed lines carry them.
std::vector<Sheet> audit_sheets(const ReportArgs& args, const Table& clients,
                                const Table& transactions, CorrelationResult& result) {
  AuditSources sources{.args = args, .program = "ziptally", .version = LEDGERLOOM_VERSION};
  sources.files.push_back(
      {"Client list", args.clients.given, fingerprint_file(args.clients.resolved), clients.size()});
  sources.files.push_back({"Transaction report", args.transactions.given,
                           fingerprint_file(args.transactions.resolved), transactions.size()});
  // The lookup is listed even when apportionment is off; it then has no fingerprint and 0 rows,
  // and the file is not opened for the audit.
  AuditedFile lookup{"Apportionment lookup", args.apportionment_file.given, std::nullopt, 0};
  if (result.apportionment.enabled) {
    lookup.fingerprint = fingerprint_file(args.apportionment_file.resolved);
    lookup.rows_read = result.apportionment.lookup.table_rows;
    sources.trimet_partial_zips = result.apportionment.lookup.trimet_partial;
  }
  sources.files.push_back(std::move(lookup));
  if (result.decisions) {
    const GivenPath& path = result.decisions->file.path;
    sources.files.push_back({"Decisions file", path.given, fingerprint_file(path.resolved),
                             result.decisions->file.decisions.size()});
  }
  Audit audit = build_audit(result, sources);
  // Added after the audit is built, so the decisions sheet follows the audit's other sheets.
  if (result.decisions) audit.sheets.push_back(decisions_audit_sheet(*result.decisions));
  auto& issues = result.metadata.preflight_issues;
  issues.insert(issues.end(), audit.mismatches.begin(), audit.mismatches.end());
  // A member of a local object is not moved on return by itself; without std::move the sheets
  // would be copied.
  return std::move(audit.sheets);
}

// The headers of one input's roles that were found: the columns whose texts the report's sheets
// show.
std::vector<std::string> role_headers(const ResolvedColumns& columns, InputKind input) {
  std::vector<std::string> headers;
  for (const ColumnRoleDefinition& role : COLUMN_ROLES) {
    // Roles of the other input and roles without a found column are passed over, so the header is
    // dereferenced only where one exists.
    if (role.input == input && columns.header(role.role))
      headers.push_back(*columns.header(role.role));
  }
  return headers;
}

}  // namespace

void run_ziptally(const ReportArgs& args, std::ostream& out, Progress& progress) {
  if (args.list_clients) {
    out << client_list_json(args) << "\n" << std::flush;
    return;
  }
  if (args.inspect_columns) {
    out << inspection_json(inspect_columns(args)) << "\n" << std::flush;
    return;
  }
  const std::string& output = args.output.resolved;
  // Needs the paths but none of the tables: the run ends here without reading an input. The
  // summary's path is included when one was given.
  if (args.remove_leftovers) {
    std::vector<std::string> outputs = {output};
    if (args.summary_json) outputs.push_back(*args.summary_json);
    return remove_leftovers_of(outputs, out);
  }
  // The path checks stand before the loading, so a bad path is reported before time is spent on
  // reading large inputs.
  if (!output_suffix_is_xlsx(output)) throw Error("Output path must end in .xlsx.");
  refuse_folder_ending(output);
  refuse_output_over_input(output, {args.clients.resolved, args.transactions.resolved,
                                    args.apportionment_file.resolved});
  if (args.summary_json) {
    // The summary is checked against the output as well as the inputs, since both files are
    // written in the same run.
    refuse_summary_over_files(*args.summary_json,
                              {output, args.clients.resolved, args.transactions.resolved,
                               args.apportionment_file.resolved});
    refuse_unwritable_file(*args.summary_json);
  }

  const Table clients = load_table(args.clients.resolved, args.clients_format, progress,
                                   ProgressStage::reading_clients, args.threads);
  // The client index is built while the transaction report is read.
  EarlyClientIndex client_index(clients, args, args.threads);
  const Table transactions =
      load_table(args.transactions.resolved, args.transactions_format, progress,
                 ProgressStage::reading_transactions, args.threads);
  // The index is moved into the correlation and must not be used after this line.
  CorrelationResult result =
      correlate(clients, transactions, args, local_today(), progress, std::move(client_index));
  // Waits for the correlation because the columns in use are known only from its result. Just
  // those columns are checked, so an overlong text elsewhere does not stop the report.
  refuse_overlong_cells(clients, args.clients.resolved,
                        role_headers(result.metadata.columns, InputKind::clients));
  refuse_overlong_cells(transactions, args.transactions.resolved,
                        role_headers(result.metadata.columns, InputKind::transactions));
  if (args.print_columns) {
    print_column_report(result.metadata, out);
    out << std::flush;  // stays on screen when writing the workbook fails
  }

  std::vector<Sheet> appended;
  // Changes `result` by adding the mismatch warnings, so it has to run before the workbook is
  // written and before the warnings are printed.
  if (args.with_audit) appended = audit_sheets(args, clients, transactions, result);
  if (args.with_filing) {
    // Appended second: with both flags the audit sheets come before the filing sheet.
    appended.push_back(filing_sheet(filing_figures(result.zip_totals, result.apportionment.lookup),
                                    result.apportionment.enabled));
  }
  std::vector<std::string> sheets =
      write_xlsx(output, result, std::move(appended), args.threads, progress);
  // The record is built if a summary file was asked for or a progress channel is listening;
  // otherwise the work is skipped.
  if (args.summary_json || progress.has_channel()) {
    ReportRunFacts facts{.output = resolved_path(output),
                         .sheets = std::move(sheets),
                         .clients = resolved_path(args.clients.resolved),
                         .transactions = resolved_path(args.transactions.resolved)};
    // Without apportionment the record names no lookup file, as none was used.
    if (result.apportionment.enabled)
      facts.lookup = resolved_path(args.apportionment_file.resolved);
    deliver_run_record(report_run_record(result, facts), args.summary_json, progress);
  }

  const auto& m = result.metadata;
  // Printed after the workbook and the record are done, so a run that failed on the way does not
  // claim to have written anything.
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
