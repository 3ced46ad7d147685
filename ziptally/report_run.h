// One run of the report tool, from its parsed command line to the written workbook.
#pragma once

#include <ostream>

#include "engine/base/progress.h"
#include "engine/base/run_holdings.h"
#include "engine/report/report_args.h"

namespace ledgerloom {

// Checks the output path, loads both tables, runs the correlation pass, prints the column report
// when asked, writes the report workbook and then prints the summary to `out`. Raises Error on
// any failure; what was printed before it stays printed. Each stage is reported to `progress`,
// whose terminal line is off the screen whenever `out` is written to. The tables and results stay
// in `holdings` after the run.
void run_ziptally(const ReportArgs& args, std::ostream& out, Progress& progress,
                  RunHoldings& holdings);

}  // namespace ledgerloom
