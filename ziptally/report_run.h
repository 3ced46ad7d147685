// One run of the report tool, from its parsed command line to the written workbook.
#pragma once

#include <ostream>

#include "engine/report/report_args.h"

namespace ledgerloom {

// Checks the output path, loads both tables, runs the correlation pass, prints the column report
// when asked, writes the report workbook and then prints the summary to `out`. Raises Error on
// any failure; what was printed before it stays printed.
void run_ziptally(const ReportArgs& args, std::ostream& out);

}  // namespace ledgerloom
