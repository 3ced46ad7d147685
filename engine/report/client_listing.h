// The client list as a report run reads it, for a program that lets the user pick a client by
// name (the window's review of unmatched payers).
#pragma once

#include <string>

#include "engine/report/report_args.h"

namespace ledgerloom {

// `ziptally --list-clients`: reads the client list only, finds its name, ZIP and ID columns as a
// run does, and gives one JSON object on one line, {"clients": [{"name", "zip", "id"}, ...]}, one
// entry per client row in file order (ZIPs normalised; a "client zip" of the decisions file, when
// given, in place of the list's). Raises what the run raises for the client list: a file that
// cannot be read, no data rows, a column not found, a client row without a name, a bad decision.
std::string client_list_json(const ReportArgs& args);

}  // namespace ledgerloom
