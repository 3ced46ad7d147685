// One run of the report tool, from its parsed command line to the written workbook.
#pragma once

#include "engine/report_args.h"

namespace ledgerloom {

// Loads both tables, runs the correlation pass, writes the report workbook and gives the summary.
// The caller has already checked the output path. Raises Error on any failure.
void run_report(const ReportArgs& args);

}  // namespace ledgerloom
