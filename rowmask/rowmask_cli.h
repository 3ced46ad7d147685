// The de-identification tool's command line.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "engine/cli/option_parser.h"
#include "rowmask/rowmask_args.h"

namespace ledgerloom {

// The options of the de-identification tool, in the order its help lists them.
const CommandLineDefinition& rowmask_command_line();

// Parses the de-identification tool's arguments (those after the program name). Texts are kept
// exactly as typed; options not given keep the defaults of `RowmaskArgs`, column options the tool's
// default headers. A help request or a usage error comes back as the text to print and the exit
// status.
std::variant<RowmaskArgs, CommandLineExit> parse_rowmask_args(const std::vector<std::string>& args);

}  // namespace ledgerloom
