// The report tool's command line.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "engine/cli/option_parser.h"
#include "engine/report/report_args.h"

namespace ledgerloom {

// The options of the report tool, in the order its help lists them.
const CommandLineDefinition& report_command_line();

// Parses the report tool's arguments (those after the program name). Texts are kept exactly as
// typed; `apportionment_file` is `default_apportionment_path()` when the option is not given, and
// `zip_column` is absent when its last occurrence came without a value. A help request or a
// usage error comes back as the text to print and the exit status.
std::variant<ReportArgs, CommandLineExit> parse_report_args(const std::vector<std::string>& args);

}  // namespace ledgerloom
