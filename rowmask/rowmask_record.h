// The de-identification tool's run record (doc/run-record.md).
#pragma once

#include <nlohmann/json.hpp>

#include "rowmask/anonymize.h"
#include "rowmask/rowmask_args.h"

namespace ledgerloom {

// The record of a finished run: the two workbooks written (absolute, symbolic links resolved),
// its counts, and with `check_leaks` the leak scan's outcome.
nlohmann::ordered_json rowmask_run_record(const AnonymizeResult& result, const RowmaskArgs& args);

}  // namespace ledgerloom
