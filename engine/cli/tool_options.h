// Option definitions that both tools' command lines are built from: the two input files, and the
// options that name a column of an input by its header.
#pragma once

#include <string>

#include "engine/cli/option_parser.h"

namespace ledgerloom {

// "--clients PATH" and "--transactions PATH", both required.
OptionDefinition clients_option();
OptionDefinition transactions_option();

// "--{name} HEADER", optional.
OptionDefinition column_option(std::string name, std::string help);

}  // namespace ledgerloom
