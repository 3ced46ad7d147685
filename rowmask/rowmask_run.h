// One run of the de-identification tool, from its parsed command line to the two written
// workbooks.
#pragma once

#include <ostream>

#include "engine/base/progress.h"
#include "rowmask/rowmask_args.h"

namespace ledgerloom {

// Checks that neither output would replace an input, writes both de-identified workbooks and
// then prints the summary to `out`. Raises Error on any failure. When the leak scan found
// anything, the summary is followed by one line per finding and the run raises "The de-identified
// files may still contain personal data; they were removed." Each stage is reported to
// `progress`, whose terminal line is off the screen whenever `out` is written to.
void run_rowmask(const RowmaskArgs& args, std::ostream& out, Progress& progress);

}  // namespace ledgerloom
