// The command lines the report command must give the two tools, written out once for the shell's
// tests apart from the code that builds them, and what a stand-in that echoes them prints.
#pragma once

#include <string>
#include <vector>

#include "shell/report_command.h"

namespace ledgerloom::shell::test_support {

// The six fixed column options with their headers, as both tools get them after the paths: from
// the report command's own table, which a test holds against the names the inputs must have.
inline std::vector<std::string> column_overrides() {
  std::vector<std::string> arguments;
  for (const FixedColumn& column : FIXED_COLUMNS) {
    arguments.emplace_back(column.option);
    arguments.emplace_back(column.header);
  }
  return arguments;
}

// The arguments "ziptally" must get for `options`, up to and including the output `mode`.
inline std::vector<std::string> ziptally_arguments_for(const ReportOptions& options,
                                                       const std::string& lookup_workbook,
                                                       const std::string& mode) {
  std::vector<std::string> arguments = {"--clients",      options.client_path,
                                        "--transactions", options.transaction_path,
                                        "--output",       options.output_path};
  const std::vector<std::string> columns = column_overrides();
  arguments.insert(arguments.end(), columns.begin(), columns.end());
  arguments.insert(arguments.end(),
                   {"--apportionment-file", lookup_workbook, "--output-mode", mode});
  return arguments;
}

// The arguments "rowmask" must get for `options`.
inline std::vector<std::string> rowmask_arguments_for(const ReportOptions& options) {
  std::vector<std::string> arguments = {"--clients",      options.client_path,
                                        "--transactions", options.transaction_path,
                                        "--output-dir",   options.deidentify_dir};
  const std::vector<std::string> columns = column_overrides();
  arguments.insert(arguments.end(), columns.begin(), columns.end());
  arguments.push_back("--check-leaks");
  return arguments;
}

// The lines a stand-in that echoes its arguments prints.
inline std::string echoed(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += argument + "\n";
  return text;
}

}  // namespace ledgerloom::shell::test_support
