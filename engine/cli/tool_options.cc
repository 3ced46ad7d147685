#include "engine/cli/tool_options.h"

#include <utility>

namespace ledgerloom {

OptionDefinition clients_option() {
  return required_option("clients", "PATH", "The client list (.xlsx, .csv or .tsv).");
}

OptionDefinition transactions_option() {
  return required_option("transactions", "PATH", "The transaction report (.xlsx, .csv or .tsv).");
}

OptionDefinition column_option(std::string name, std::string help) {
  return value_option(std::move(name), "HEADER", std::move(help));
}

}  // namespace ledgerloom
