// What the report workbook holds: its sheets for each output mode and the rows of each sheet.
#pragma once

#include <string>
#include <vector>

#include "engine/base/progress.h"
#include "engine/report/apportionment.h"
#include "engine/report/correlation.h"
#include "engine/report/preflight.h"
#include "engine/workbook/sheet.h"

namespace ledgerloom {

// The sheets of the report, in order, as `write_xlsx` writes them: "zip-only" gives "Zip Totals"
// and, with a lookup, "Apportionment"; any other mode gives "Client Totals", "Zip Totals",
// "Unmatched", then "Apportionment" with a lookup, "Preflight Checks" when there are findings and
// "Match Diagnostics" when diagnostics were asked for. They are row sources: the "Unmatched" and
// "Match Diagnostics" rows are produced from the result's rows as they are written, so they are
// valid while `result` (and the tables it refers to) lives; those two are made on up to `threads`
// threads (the same bytes with any number).
std::vector<StreamedSheet> report_streamed_sheets(const CorrelationResult& result,
                                                  std::size_t threads = 1);

// Writes the report workbook to `path` (parent folders created), with `appended` after the
// report's own sheets, and returns the names of the sheets written, in order. Raises the
// writer's errors.
std::vector<std::string> write_xlsx(const std::string& path, const CorrelationResult& result,
                                    std::vector<Sheet> appended = {}, std::size_t threads = 1);
// The same, reporting the rows written as the writing stage of `progress`.
std::vector<std::string> write_xlsx(const std::string& path, const CorrelationResult& result,
                                    std::vector<Sheet> appended, std::size_t threads,
                                    Progress& progress);

std::vector<SheetRow> preflight_sheet_rows(const std::vector<PreflightIssue>& issues);
std::vector<SheetRow> apportionment_sheet_rows(const Apportionment& apportionment);

}  // namespace ledgerloom
