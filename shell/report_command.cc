#include "shell/report_command.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "engine/base/error.h"
#include "engine/base/paths.h"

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
  if (options.with_audit) arguments.push_back("--with-audit");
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

// The names the de-identification tool writes in its folder.
const std::vector<std::string> DEIDENTIFIED_FILES = {"anonymized_client_details.xlsx",
                                                     "anonymized_transaction_report.xlsx"};

// The folder a path given to a tool lands in, as the tool resolves it.
std::filesystem::path folder_of(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(expand_home(path)).parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Whether `name` is ".{target}.{8 of a-z0-9}.tmp".
bool is_temp_file_of(std::string_view name, std::string_view target) {
  constexpr std::string_view SUFFIX = ".tmp";
  constexpr std::size_t LETTERS = 8;
  if (name.size() != 1 + target.size() + 1 + LETTERS + SUFFIX.size()) return false;
  if (name[0] != '.' || name.substr(1, target.size()) != target) return false;
  if (name[1 + target.size()] != '.' || !name.ends_with(SUFFIX)) return false;
  const std::string_view letters = name.substr(2 + target.size(), LETTERS);
  return std::all_of(letters.begin(), letters.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Runs one tool of a followed run; after a cancel, removes the temporary files it left.
std::optional<ToolOutput> run_followed(const std::optional<std::filesystem::path>& resource_folder,
                                       const std::filesystem::path& root, std::string_view tool,
                                       const std::vector<std::string>& arguments,
                                       const ReportWatch& watch,
                                       const std::filesystem::path& output_folder,
                                       const std::vector<std::string>& targets) {
  const std::vector<std::filesystem::path> before = writer_temp_files(output_folder, targets);
  ToolWatch tool_watch;
  tool_watch.cancellation = watch.cancellation;
  if (watch.on_progress) {
    tool_watch.on_progress = [&](const ToolProgress& progress) {
      watch.on_progress(tool, progress);
    };
  }
  std::optional<ToolOutput> output =
      run_tool_watched(resource_folder, root, tool, arguments, tool_watch);
  if (!output) {
    for (const std::filesystem::path& left : writer_temp_files(output_folder, targets)) {
      if (std::find(before.begin(), before.end(), left) != before.end()) continue;
      std::error_code ignored;
      std::filesystem::remove(left, ignored);
    }
  }
  return output;
}

}  // namespace

std::vector<std::filesystem::path> writer_temp_files(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& targets) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    for (const std::string& target : targets) {
      if (is_temp_file_of(name, target)) found.push_back(it->path());
    }
  }
  return found;
}

std::filesystem::path with_workbook_suffix(const std::filesystem::path& path) {
  if (!path.has_filename() || path.has_extension()) return path;
  std::filesystem::path named = path;
  named += ".xlsx";
  return named;
}

WrittenFiles written_files_of(const ReportOptions& options) {
  std::error_code ignored;
  WrittenFiles files;
  files.report = std::filesystem::absolute(expand_home(options.output_path), ignored);
  if (options.deidentify) {
    files.deidentified_folder =
        std::filesystem::absolute(normal_path(expand_home(options.deidentify_dir)), ignored);
  }
  return files;
}

ReportResult run_report(const std::optional<std::filesystem::path>& resource_folder,
                        const ReportOptions& options) {
  WatchedReport watched = run_report_watched(resource_folder, options, ReportWatch{});
  return ReportResult{std::move(*watched.report), std::move(watched.anonymize)};
}

WatchedReport run_report_watched(const std::optional<std::filesystem::path>& resource_folder,
                                 const ReportOptions& options, const ReportWatch& watch) {
  const std::filesystem::path root = project_root();
  const std::string lookup_workbook = path_to_string(lookup_workbook_path(resource_folder, root));

  WatchedReport result;
  const std::string output_name =
      std::filesystem::path(expand_home(options.output_path)).filename().string();
  result.report =
      run_followed(resource_folder, root, "ziptally", ziptally_arguments(options, lookup_workbook),
                   watch, folder_of(options.output_path), {output_name});
  if (!result.report) {
    result.cancelled = true;
    return result;
  }
  if (options.deidentify) {
    // A report that finished although the cancel came during it is kept; nothing more starts.
    if (watch.cancellation && watch.cancellation->cancelled()) {
      result.cancelled = true;
      return result;
    }
    result.anonymize =
        run_followed(resource_folder, root, "rowmask", rowmask_arguments(options), watch,
                     normal_path(expand_home(options.deidentify_dir)), DEIDENTIFIED_FILES);
    result.cancelled = !result.anonymize;
  }
  return result;
}

}  // namespace ledgerloom::shell
