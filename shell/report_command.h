// The command behind the page's run button: the report tool, then optionally the
// de-identification tool.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/tool_runner.h"

namespace ledgerloom::shell {

// The options of one report run, as the page sends them.
struct ReportOptions {
  std::string client_path;
  std::string transaction_path;
  std::string output_path;
  bool deidentify = false;
  std::string deidentify_dir;  // sent (empty) also when `deidentify` is false
  bool debug_matching = false;
};

// What the report run printed: the report tool's output, and the de-identification tool's when it
// was asked for.
struct ReportResult {
  ToolOutput report;
  std::optional<ToolOutput> anonymize;
};

// The project root: the parent of the shell's source folder as the build recorded it. Throws
// `Error` "Could not locate project root" when that folder has no parent.
std::filesystem::path project_root();
std::filesystem::path project_root_of(const std::filesystem::path& shell_source_folder);

// Runs "ziptally" with the three paths (passed exactly as given), the six fixed column names, the
// lookup workbook "config/apportionment_zips.xlsx" of the base folder (unchecked) and the output
// mode; then, only when it succeeded and `deidentify` is set, "rowmask" with the same inputs,
// `deidentify_dir` and the leak check. `resource_folder` is the platform's answer, absent when it had none (the
// project root then serves as base folder). Throws `Error` with the first failure's text (see
// `run_tool`); a report workbook already written stays on disk.
ReportResult run_report(const std::optional<std::filesystem::path>& resource_folder,
                        const ReportOptions& options);

}  // namespace ledgerloom::shell
