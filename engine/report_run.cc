/*
 * Raises Error on every call, without reading its arguments.
 */
#include "engine/report_run.h"

#include "engine/error.h"

namespace ledgerloom {

void run_report(const ReportArgs& /*args*/) { throw Error("The report is not available yet."); }

}  // namespace ledgerloom
