/*
 * Turns the result of a run into the sheets of the report workbook and writes them. Sheets of
 * totals, findings and apportionment are built whole and then wrapped as streams, while the two
 * sheets with a row per transaction make each row when the writer asks for it, reading from the
 * result through a pointer. report_streamed_sheets picks the sheets by mode and content.
 * write_xlsx adds the caller's sheets, refuses any that is too long before writing, and then
 * writes them with progress reported.
 */
#include "engine/report/report_workbook.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "engine/base/error.h"
#include "engine/report/zip_totals.h"
#include "engine/workbook/xlsx_package.h"

namespace ledgerloom {
namespace {

// Makes a row of text cells. It serves for column headers and also for the one-cell section titles
// of the apportionment sheet.
SheetRow header_row(std::initializer_list<const char*> titles) {
  SheetRow row;
  for (const char* title : titles) row.emplace_back(std::string(title));
  return row;
}

CellValue whole(std::size_t n) { return CellValue(static_cast<std::int64_t>(n)); }
// Amounts become number cells rounded to cents: a total of 10.005 is written as 10.01.
CellValue amount(const Money& m) { return CellValue(money_to_number(m)); }
CellValue text(std::string s) { return CellValue(std::move(s)); }

// The rows keep the order of the result's totals; nothing is sorted here. The cells of a row must
// stay in step with the header titles, as nothing else ties them together.
Sheet client_totals_sheet(const CorrelationResult& result) {
  Sheet sheet{
      "Client Totals",
      {header_row({"Client Name", "Zip Code", "Total Gross", "Total Net", "Transaction Count"})}};
  for (const auto& t : result.client_totals) {
    sheet.rows.push_back(
        {text(t.name), text(t.zip_code), amount(t.gross), amount(t.net), whole(t.count)});
  }
  return sheet;
}

// The bucket for unmatched transactions is an ordinary row here, with a client count of 0. The
// client count comes before the transaction count, as in the header.
Sheet zip_totals_sheet(const CorrelationResult& result) {
  Sheet sheet{
      "Zip Totals",
      {header_row({"Zip Code", "Total Gross", "Total Net", "Client Count", "Transaction Count"})}};
  for (const auto& z : result.zip_totals) {
    sheet.rows.push_back({text(z.zip_code), amount(z.gross), amount(z.net), whole(z.clients),
                          whole(z.transactions)});
  }
  return sheet;
}

// The order must match the cells that UnmatchedRow::cells() gives, and the length of the array
// sets the column count of the sheet. A column added in one place has to be added in the other.
constexpr std::array<std::string_view, 7> UNMATCHED_HEADERS = {
    "Source Row", "Client ID", "Name", "Description", "Best Effort Zip", "Gross", "Net"};
// Tied in the same way to the cells() of a diagnostics view.
constexpr std::array<std::string_view, 12> DIAGNOSTICS_HEADERS = {"Source Row",
                                                                  "Status",
                                                                  "Transaction Client ID",
                                                                  "Transaction Client Name",
                                                                  "Description",
                                                                  "Best Effort Zip",
                                                                  "Matched Client",
                                                                  "Matched Client Zip",
                                                                  "Match Method Or Reason",
                                                                  "Likely Client Candidates",
                                                                  "Gross",
                                                                  "Net"};

template <typename Cells>
void assign_cells(const Cells& from, std::vector<CellView>& cells) {
  // Replaces whatever the vector held, so it can be passed in again for the next row.
  cells.assign(from.begin(), from.end());
}

// One row of the result's rows per sheet row below the header, made as the writer asks, on up to
// `threads` threads.
StreamedSheet streamed_unmatched_sheet(const CorrelationResult& result, std::size_t threads) {
  // A pointer, so that no rows are copied into the sheet. The row count is taken once below, so
  // the rows must not change until the sheet has been written.
  const std::vector<UnmatchedRow>* rows = &result.unmatched;
  StreamedSheet sheet{"Unmatched", rows->size() + 1, UNMATCHED_HEADERS.size(),
                      [rows](std::size_t index, std::vector<CellView>& cells) {
                        // Index 0 is the header, so index 1 is the first unmatched row, at
                        // position 0.
                        if (index == 0) return assign_cells(UNMATCHED_HEADERS, cells);
                        assign_cells((*rows)[index - 1].cells(), cells);
                      }};
  // A request for 0 threads becomes 1. The row function may run on several threads at once, so it
  // only reads the result and fills only the vector it is given.
  sheet.threads = std::max<std::size_t>(threads, 1);
  return sheet;
}

StreamedSheet streamed_diagnostics_sheet(const CorrelationResult& result, std::size_t threads) {
  // The row function needs the whole result and not just its diagnostics, because a row's view is
  // made by a method of the result.
  const CorrelationResult* source = &result;
  StreamedSheet sheet{"Match Diagnostics", result.diagnostics.size() + 1,
                      DIAGNOSTICS_HEADERS.size(),
                      [source](std::size_t index, std::vector<CellView>& cells) {
                        if (index == 0) return assign_cells(DIAGNOSTICS_HEADERS, cells);
                        assign_cells(source->diagnostics_view(index - 1).cells(), cells);
                      }};
  sheet.threads = std::max<std::size_t>(threads, 1);
  return sheet;
}

}  // namespace

// Without findings this gives the header alone; report_streamed_sheets leaves the sheet out in
// that case.
std::vector<SheetRow> preflight_sheet_rows(const std::vector<PreflightIssue>& issues) {
  std::vector<SheetRow> rows{header_row({"Severity", "Check", "Details"})};
  for (const auto& issue : issues) {
    rows.push_back({text(issue.severity), text(issue.title), text(issue.detail)});
  }
  return rows;
}

// Puts two tables on one sheet: a title, a header and the summary, then a blank row, and a title,
// a header and the detail. With eight summary rows the detail starts in sheet row 14. Percentages
// are written as text such as "12.50%", not as numbers.
std::vector<SheetRow> apportionment_sheet_rows(const Apportionment& apportionment) {
  std::vector<SheetRow> rows;
  rows.push_back(header_row({"Apportionment Summary"}));
  rows.push_back(header_row({"Category", "Net Income", "% of Total Net", "ZIP/Bucket Count"}));
  for (const auto& s : apportionment.summary) {
    rows.push_back(
        {text(s.category), amount(s.net), text(format_percent(s.percent)), whole(s.zip_count)});
  }
  rows.emplace_back();
  rows.push_back(header_row({"ZIP/Bucket Detail"}));
  // The last four titles must follow the order of APPORTIONMENT_CATEGORIES, since the loop below
  // fills these columns by category index.
  rows.push_back(header_row({"ZIP Code or Bucket", "Net Income", "% of Total Net", "Portland",
                             "Multnomah", "Trimet", "Oregon"}));
  for (const auto& d : apportionment.detail) {
    SheetRow row{text(d.zip_code), amount(d.net), text(format_percent(d.percent))};
    for (std::size_t c = 0; c < APPORTIONMENT_CATEGORIES.size(); ++c) {
      // A category that does not apply leaves an empty cell, which still holds its column. With
      // categories 0, 1 and 3 set, the row ends in "Yes", "Yes", blank, "Yes".
      row.push_back(d.categories.test(c) ? text("Yes") : CellValue());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<StreamedSheet> report_streamed_sheets(const CorrelationResult& result,
                                                  std::size_t threads) {
  const auto& m = result.metadata;
  std::vector<StreamedSheet> sheets;
  const bool zip_only = m.output_mode == "zip-only";
  if (!zip_only) sheets.push_back(stream_sheet(client_totals_sheet(result)));
  sheets.push_back(stream_sheet(zip_totals_sheet(result)));
  if (!zip_only) sheets.push_back(streamed_unmatched_sheet(result, threads));
  // Does not depend on the mode: the sheet is the second in zip-only mode and the fourth
  // otherwise.
  if (result.apportionment.enabled) {
    sheets.push_back(
        stream_sheet(Sheet{"Apportionment", apportionment_sheet_rows(result.apportionment)}));
  }
  if (!zip_only && !m.preflight_issues.empty()) {
    sheets.push_back(
        stream_sheet(Sheet{"Preflight Checks", preflight_sheet_rows(m.preflight_issues)}));
  }
  // The zip-only mode wins over a request for diagnostics.
  if (!zip_only && m.diagnostics_enabled) {
    sheets.push_back(streamed_diagnostics_sheet(result, threads));
  }
  return sheets;
}

namespace {

// A sheet longer than a worksheet refused before anything is written, with what the user can do:
// the zip-only mode leaves out every sheet of one row per client, transaction or finding.
void refuse_overfull_sheets(const std::vector<StreamedSheet>& sheets,
                            const std::string& output_mode) {
  const StreamedSheet* sheet = overfull_sheet(sheets);
  if (!sheet) return;
  // These names must equal those given to the sheets above. A sheet renamed in only one place
  // would get the general advice instead.
  const bool left_out_by_zip_only = sheet->name == "Client Totals" || sheet->name == "Unmatched" ||
                                    sheet->name == "Preflight Checks" ||
                                    sheet->name == "Match Diagnostics";
  // Advising zip-only helps only if that mode is not already on and would drop this very sheet.
  // For the ZIP totals, the apportionment or an appended sheet, shorter periods are the advice
  // that remains.
  if (output_mode != "zip-only" && left_out_by_zip_only) {
    throw Error(overfull_sheet_text(*sheet) +
                " Run with --output-mode zip-only, which writes no sheets of one row per "
                "transaction or client, or split the transaction report into shorter periods.");
  }
  throw Error(overfull_sheet_text(*sheet) +
              " Split the transaction report into shorter periods and report each.");
}

}  // namespace

std::vector<std::string> write_xlsx(const std::string& path, const CorrelationResult& result,
                                    std::vector<Sheet> appended, std::size_t threads) {
  // The other overload takes its progress by reference, so one that nobody reads is passed and
  // both share a single path.
  Progress unreported;
  return write_xlsx(path, result, std::move(appended), threads, unreported);
}

std::vector<std::string> write_xlsx(const std::string& path, const CorrelationResult& result,
                                    std::vector<Sheet> appended, std::size_t threads,
                                    Progress& progress) {
  std::vector<StreamedSheet> sheets = report_streamed_sheets(result, threads);
  // Added before the length check, so the caller's sheets are held to the same limit as the
  // report's own.
  for (Sheet& sheet : appended) sheets.push_back(stream_sheet(std::move(sheet)));
  refuse_overfull_sheets(sheets, result.metadata.output_mode);
  progress.begin(ProgressStage::writing, total_rows(sheets));
  // Has to be in place before the write, because the rows are made and counted during it.
  count_rows_written(sheets, progress, 0);
  write_streamed_workbook(path, sheets);
  // Reached only when the write succeeded; an error leaves the writing stage without its end.
  progress.end();
  std::vector<std::string> names;
  for (const StreamedSheet& sheet : sheets) names.push_back(sheet.name);
  return names;
}

}  // namespace ledgerloom
