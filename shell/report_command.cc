#include "shell/report_command.h"

#include <vector>

#include "engine/base/error.h"

namespace ledgerloom::shell {

namespace {

// The column names of the inputs are fixed here, not chosen by the user; the tools compare them
// in normalised form.
std::vector<std::string> with_column_overrides(std::vector<std::string> arguments) {
  arguments.insert(arguments.end(), {
                                        "--client-name-column",
                                        "Client",
                                        "--zip-column",
                                        "Zip",
                                        "--transaction-name-column",
                                        "Client Name",
                                        "--gross-column",
                                        "Amount",
                                        "--net-column",
                                        "Net",
                                        "--transaction-type-column",
                                        "Transaction Type",
                                    });
  return arguments;
}

std::vector<std::string> ziptally_arguments(const ReportOptions& options,
                                            const std::string& lookup_workbook) {
  std::vector<std::string> arguments = with_column_overrides({
      "--clients",
      options.client_path,
      "--transactions",
      options.transaction_path,
      "--output",
      options.output_path,
  });
  arguments.insert(arguments.end(), {"--apportionment-file", lookup_workbook, "--output-mode",
                                     options.debug_matching ? "full" : "zip-only"});
  if (options.debug_matching)
    arguments.insert(arguments.end(), {"--diagnostics", "--print-columns"});
  return arguments;
}

// Copies meant for sharing are always read back and checked for personal data.
std::vector<std::string> rowmask_arguments(const ReportOptions& options) {
  std::vector<std::string> arguments = with_column_overrides({
      "--clients",
      options.client_path,
      "--transactions",
      options.transaction_path,
      "--output-dir",
      options.deidentify_dir,
  });
  arguments.push_back("--check-leaks");
  return arguments;
}

}  // namespace

std::filesystem::path project_root_of(const std::filesystem::path& shell_source_folder) {
  // A trailing separator names the same folder; it must not count as a step.
  std::filesystem::path folder = shell_source_folder.lexically_normal();
  if (!folder.empty() && !folder.has_filename()) folder = folder.parent_path();
  if (!folder.has_relative_path() || !folder.has_parent_path()) {
    throw Error("Could not locate project root");
  }
  return folder.parent_path();
}

std::filesystem::path project_root() { return project_root_of(LEDGERLOOM_SHELL_SOURCE_DIR); }

ReportResult run_report(const std::optional<std::filesystem::path>& resource_folder,
                        const ReportOptions& options) {
  const std::filesystem::path root = project_root();
  const std::string lookup_workbook =
      path_to_string(resource_path(resource_folder, root, {"config", "apportionment_zips.xlsx"}));

  ReportResult result;
  result.report =
      run_tool(resource_folder, root, "ziptally", ziptally_arguments(options, lookup_workbook));
  if (options.deidentify) {
    result.anonymize = run_tool(resource_folder, root, "rowmask", rowmask_arguments(options));
  }
  return result;
}

}  // namespace ledgerloom::shell
