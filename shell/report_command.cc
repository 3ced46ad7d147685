/*
 * Turns the options of a report run into command lines for two tools, ziptally and rowmask, runs
 * them in that order and interprets what comes back. Both command lines take their column options
 * from one builder, so the tools are told to read the inputs alike. Column inspection and the
 * client list use ziptally alone and turn a cancel into an exception, whereas a followed run
 * reports it in its result. Afterwards the tools' run records decide which files can be opened,
 * with paths resolved here as the fallback.
 */
#include "shell/report_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "engine/base/error.h"
#include "engine/base/paths.h"

namespace ledgerloom::shell {

namespace {

// The choice for `option` ("--zip-column"), when there is one.
const std::pair<std::string, std::optional<std::string>>* choice_of(const InputChoices& choices,
                                                                    std::string_view option) {
  // Choices are keyed without the dashes, and the first match wins when an option is named twice.
  // The result points into `choices`. Callers must tell null (nothing chosen) from an entry
  // without a header (leave the option out).
  for (const auto& choice : choices.columns) {
    if ("--" + choice.first == option) return &choice;
  }
  return nullptr;
}

// Both argument builders end with this, so the two inspections read a file with the same header
// row and delimiter. A value is passed on as it is once set; nothing is checked here.
void add_layout(std::vector<std::string>& arguments, const InputChoices& choices) {
  if (choices.client_header_row) {
    arguments.insert(arguments.end(),
                     {"--client-header-row", std::to_string(*choices.client_header_row)});
  }
  if (choices.transaction_header_row) {
    arguments.insert(arguments.end(),
                     {"--transaction-header-row", std::to_string(*choices.transaction_header_row)});
  }
  if (choices.client_delimiter) {
    arguments.insert(arguments.end(), {"--client-delimiter", *choices.client_delimiter});
  }
  if (choices.transaction_delimiter) {
    arguments.insert(arguments.end(), {"--transaction-delimiter", *choices.transaction_delimiter});
  }
}

// The chosen columns only, none of the fixed headers.
std::vector<std::string> chosen_arguments(const InputChoices& choices) {
  std::vector<std::string> arguments;
  // Walks the table rather than the choices, which fixes the order of the arguments and drops a
  // choice for an option the tables do not have.
  for (const FixedColumn& column : FIXED_COLUMNS) {
    // An option nobody chose and one chosen to be left out both add nothing here; in
    // input_arguments the first of these falls back to the fixed header.
    if (const auto* choice = choice_of(choices, column.option); choice && choice->second) {
      arguments.insert(arguments.end(), {std::string(column.option), *choice->second});
    }
  }
  for (const std::string_view option : OTHER_COLUMN_OPTIONS) {
    if (const auto* choice = choice_of(choices, option); choice && choice->second) {
      arguments.insert(arguments.end(), {std::string(option), *choice->second});
    }
  }
  add_layout(arguments, choices);
  return arguments;
}

// Puts the column and layout options behind the arguments already there, for both tools in the
// same way.
std::vector<std::string> with_column_overrides(std::vector<std::string> arguments,
                                               const InputChoices& choices) {
  const std::vector<std::string> inputs = input_arguments(choices);
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  return arguments;
}

// Serves the report run and the client listing alike, so a listing sees the same columns, layout
// and decisions as the report.
std::vector<std::string> ziptally_arguments(const ReportOptions& options,
                                            const std::string& lookup_workbook) {
  std::vector<std::string> arguments = with_column_overrides(
      {
          "--clients",
          options.client_path,
          "--transactions",
          options.transaction_path,
          "--output",
          options.output_path,
      },
      options.inputs);
  arguments.insert(arguments.end(), {"--apportionment-file", lookup_workbook, "--output-mode",
                                     options.debug_matching ? "full" : "zip-only"});
  if (options.debug_matching)
    arguments.insert(arguments.end(), {"--diagnostics", "--print-columns"});
  if (options.with_audit) arguments.push_back("--with-audit");
  if (options.with_filing) arguments.push_back("--with-filing");
  // An empty path means no decisions. rowmask gets the same file, so that the copies follow the
  // same decisions as the report.
  if (!options.decisions_path.empty()) {
    arguments.insert(arguments.end(), {"--decisions", options.decisions_path});
  }
  return arguments;
}

// Copies meant for sharing are always read back and checked for personal data.
std::vector<std::string> rowmask_arguments(const ReportOptions& options) {
  // rowmask gets the same inputs as ziptally, but neither the lookup workbook nor the options that
  // shape the report.
  std::vector<std::string> arguments = with_column_overrides(
      {
          "--clients",
          options.client_path,
          "--transactions",
          options.transaction_path,
          "--output-dir",
          options.deidentify_dir,
      },
      options.inputs);
  arguments.push_back("--check-leaks");
  if (!options.decisions_path.empty()) {
    arguments.insert(arguments.end(), {"--decisions", options.decisions_path});
  }
  return arguments;
}

// What identifies the files a tool may write, as text: for each of `paths` that is there (a
// folder: each entry in it that is not hidden), its name, file number, size and modification
// time. A result that a tool puts in place changes it; nothing else the tool does does.
std::string state_of(const std::vector<std::filesystem::path>& paths) {
  std::string state;
  const auto add = [&](const std::filesystem::path& path) {
    struct stat metadata;
    // lstat looks at a link itself, not at its target. A path that is not there adds no line, so a
    // file that appears later changes the text.
    if (::lstat(path.c_str(), &metadata) != 0) return;
    state += path.native() + " " + std::to_string(metadata.st_ino) + " " +
             std::to_string(metadata.st_size) + " " + std::to_string(metadata.st_mtim.tv_sec) +
             "." + std::to_string(metadata.st_mtim.tv_nsec) + "\n";
  };
  for (const std::filesystem::path& path : paths) {
    std::error_code error;
    // The overload with an error code does not throw: a path that is missing counts as no folder
    // and goes to `add`, which skips it.
    if (!std::filesystem::is_directory(path, error)) {
      add(path);
      continue;
    }
    std::vector<std::filesystem::path> entries;
    // An error ends the walk without an exception; the entries read up to then still count.
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
         it.increment(error)) {
      // Hidden entries are left out, so anything a killed run leaves under a dotted name does not
      // pass for a result.
      if (!it->path().filename().string().starts_with(".")) entries.push_back(it->path());
    }
    // The order of a directory walk is unspecified; without sorting, an unchanged folder could
    // give two different texts.
    std::sort(entries.begin(), entries.end());
    for (const std::filesystem::path& entry : entries) add(entry);
  }
  return state;
}

// Runs one tool of a followed run. When the tool is killed from outside, it is run again with its
// command line and "--remove-leftovers", which removes what the killed run left (its outcome is
// not waited on beyond its end); the failure then says whether anything was written.
std::optional<ToolOutput> run_followed(const std::optional<std::filesystem::path>& resource_folder,
                                       const std::filesystem::path& root, std::string_view tool,
                                       const std::vector<std::string>& arguments,
                                       const ReportWatch& watch,
                                       const std::vector<std::filesystem::path>& outputs) {
  // Has to be taken before the tool starts, since the callback below compares the outputs with
  // this state.
  const std::string before = state_of(outputs);
  // Always with the channel: it brings the tool's run record, followed or not.
  ToolWatch tool_watch;
  tool_watch.cancellation = watch.cancellation;
  // Adds the tool's name to each progress line. The caller may leave its callback unset, and
  // calling an empty std::function would throw.
  tool_watch.on_progress = [&](const ToolProgress& progress) {
    if (watch.on_progress) watch.on_progress(tool, progress);
  };
  tool_watch.after_unexpected_end = [&]() -> std::string {
    // The same command line again, so the second run is given the same output paths as the killed
    // one.
    std::vector<std::string> removal = arguments;
    removal.push_back("--remove-leftovers");
    try {
      // Runs without the watch, so neither progress nor a cancel reaches this clean-up, and its
      // output is dropped.
      run_tool(resource_folder, root, tool, removal);
    } catch (const Error&) {
      // What could not be removed is left for the tool's next run, which removes it too.
    }
    // Compared only after the clean-up, so leftovers that it removed do not count as written. When
    // the state differs, the text stays empty and the failure makes no claim either way.
    return state_of(outputs) == before ? " Nothing was written." : "";
  };
  // An empty result means the run was cancelled; other failures leave as exceptions.
  return run_tool_watched(resource_folder, root, tool, arguments, tool_watch);
}

// `run_tool`, ended by `cancellation` when given: started and failing exactly as `run_tool`.
ToolOutput run_cancellable(const std::optional<std::filesystem::path>& resource_folder,
                           const std::filesystem::path& root, std::string_view tool,
                           const std::vector<std::string>& arguments,
                           const RunCancellation* cancellation) {
  ToolWatch watch;
  watch.cancellation = cancellation;
  std::optional<ToolOutput> output =
      run_tool_watched(resource_folder, root, tool, arguments, watch);
  // Callers return plain text and have no way to hand back "cancelled", so it becomes an exception
  // here.
  if (!output) throw Error(CALL_CANCELLED);
  return std::move(*output);
}

// The text at `key` of a run record, or nothing when the record has none there.
std::optional<std::string> record_text(const std::optional<ToolOutput>& output,
                                       std::initializer_list<const char*> keys) {
  if (!output || !output->record) return std::nullopt;
  // With exceptions off, text that is no JSON gives a discarded value. That is not an object, so
  // the loop below ends with nothing.
  const nlohmann::json record = nlohmann::json::parse(*output->record, nullptr, false);
  const nlohmann::json* value = &record;
  // Goes one level deeper per key: "outputs", then "clients" ends at the path of the client copy.
  // A missing key or a value that is no object on the way gives nothing.
  for (const char* key : keys) {
    if (!value->is_object() || !value->contains(key)) return std::nullopt;
    value = &(*value)[key];
  }
  // Empty text counts as absent, so the caller keeps its own path instead of replacing it with an
  // empty one.
  if (!value->is_string() || value->get<std::string>().empty()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

bool is_column_option(std::string_view option) {
  for (const FixedColumn& column : FIXED_COLUMNS) {
    // The tables hold the options with their dashes and the caller passes them without:
    // "zip-column" matches, "--zip-column" does not.
    if (column.option.substr(2) == option) return true;
  }
  for (const std::string_view other : OTHER_COLUMN_OPTIONS) {
    if (other.substr(2) == option) return true;
  }
  return false;
}

// Three cases per fixed column. Without a choice for "zip-column" the result has "--zip-column"
// "Zip"; with the choice "Postal Code" it has that header instead; with a choice that holds no
// header both arguments are missing. Empty choices therefore give twelve arguments, two for each
// of the six columns.
std::vector<std::string> input_arguments(const InputChoices& choices) {
  std::vector<std::string> arguments;
  for (const FixedColumn& column : FIXED_COLUMNS) {
    const auto* choice = choice_of(choices, column.option);
    if (choice && !choice->second) continue;
    arguments.emplace_back(column.option);
    arguments.emplace_back(choice ? *choice->second : std::string(column.header));
  }
  // These options have no fixed header to fall back on, so without a chosen one they are not
  // passed.
  for (const std::string_view option : OTHER_COLUMN_OPTIONS) {
    if (const auto* choice = choice_of(choices, option); choice && choice->second) {
      arguments.insert(arguments.end(), {std::string(option), *choice->second});
    }
  }
  add_layout(arguments, choices);
  return arguments;
}

namespace {

// One inspection the report tool printed, as a JSON object.
nlohmann::ordered_json inspection_object(std::string_view text) {
  // The ordered type keeps the keys in the order the tool printed them. Broken JSON is caught by
  // the same check as a JSON array or string, since neither is an object.
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!json.is_object()) throw Error("The report tool's column inspection was not JSON.");
  return json;
}

std::string reply_text(nlohmann::ordered_json run, nlohmann::ordered_json found) {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["run"] = std::move(run);
  reply["found"] = std::move(found);
  // An indent of -1 puts the reply on one line; the error handler replaces invalid UTF-8 instead
  // of throwing.
  return reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string inspect_columns(const std::optional<std::filesystem::path>& resource_folder,
                            const std::string& client_path, const std::string& transaction_path,
                            const InputChoices& choices, const RunCancellation* cancellation) {
  const std::filesystem::path root = project_root();
  // One ziptally run per call, differing only in the column and layout options. Both runs share
  // the cancellation, so a cancel can end either of them.
  const auto inspect = [&](const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {"--clients", client_path, "--transactions",
                                          transaction_path, "--inspect-columns"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return inspection_object(
        run_cancellable(resource_folder, root, "ziptally", arguments, cancellation).stdout_text);
  };
  // Kept in a variable because the order in which function arguments are evaluated is unspecified.
  // This way the run with the fixed columns comes first, and if it fails the second one is not
  // started.
  nlohmann::ordered_json run = inspect(input_arguments(choices));
  return reply_text(std::move(run), inspect(chosen_arguments(choices)));
}

std::string inspection_reply(std::string_view run_text, std::string_view found_text) {
  // Read first for the same reason: `run_text` is always checked before `found_text`.
  nlohmann::ordered_json run = inspection_object(run_text);
  return reply_text(std::move(run), inspection_object(found_text));
}

std::filesystem::path with_workbook_suffix(const std::filesystem::path& path) {
  // "report" becomes "report.xlsx" and ".report" becomes ".report.xlsx", while "report.v2" stays.
  // A path that ends in a slash has no file name and stays too.
  if (!path.has_filename() || path.has_extension()) return path;
  std::filesystem::path named = path;
  // += extends the file name itself; / would add a path component below it.
  named += ".xlsx";
  return named;
}

WrittenFiles written_files_of(const ReportOptions& options, const WatchedReport& run) {
  // Starts from the paths resolved here and replaces each one that a run record names.
  WrittenFiles files = written_files_of(options);
  if (const auto report = record_text(run.report, {"output"})) files.report = *report;
  if (const auto clients = record_text(run.anonymize, {"outputs", "clients"})) {
    // The record names files, not their folder: ".../shared/anonymized_client_details.xlsx" gives
    // ".../shared".
    files.deidentified_folder = std::filesystem::path(*clients).parent_path();
  }
  return files;
}

std::optional<WrittenFiles> files_to_open(const ReportOptions& options, const WatchedReport& run) {
  if (!run.report) return std::nullopt;
  WrittenFiles files = written_files_of(options, run);
  // The folder is set from the options alone, even if rowmask was cancelled or never started, so
  // it has to be taken out again.
  if (run.cancelled) files.deidentified_folder.reset();
  return files;
}

WrittenFiles written_files_of(const ReportOptions& options) {
  // With an error code `absolute` does not throw; on failure it returns an empty path.
  std::error_code ignored;
  WrittenFiles files;
  files.report = std::filesystem::absolute(expand_home(options.output_path), ignored);
  // The folder is set exactly when de-identification was asked for; run_report_watched relies on
  // this when it dereferences it.
  if (options.deidentify) {
    files.deidentified_folder =
        std::filesystem::absolute(normal_path(expand_home(options.deidentify_dir)), ignored);
  }
  return files;
}

ReportResult run_report(const std::optional<std::filesystem::path>& resource_folder,
                        const ReportOptions& options) {
  // The empty watch has no cancellation, so this run cannot end as cancelled and `report` is set
  // when it is dereferenced below.
  WatchedReport watched = run_report_watched(resource_folder, options, ReportWatch{});
  return ReportResult{std::move(*watched.report), std::move(watched.anonymize)};
}

WatchedReport run_report_watched(const std::optional<std::filesystem::path>& resource_folder,
                                 const ReportOptions& options, const ReportWatch& watch) {
  const std::filesystem::path root = project_root();
  const std::string lookup_workbook = path_to_string(lookup_workbook_path(resource_folder, root));

  WatchedReport result;
  // Resolved before anything starts, because run_followed records the state of these paths ahead
  // of each tool.
  const WrittenFiles files = written_files_of(options);
  result.report = run_followed(resource_folder, root, "ziptally",
                               ziptally_arguments(options, lookup_workbook), watch, {files.report});
  // No output means the cancel ended ziptally, so rowmask must not start.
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
    // A failure here leaves as an exception, so the caller gets no result for the report although
    // its workbook stays on disk.
    result.anonymize = run_followed(resource_folder, root, "rowmask", rowmask_arguments(options),
                                    watch, {*files.deidentified_folder});
    // `report` stays set next to `cancelled`; files_to_open takes this pair to mean that the
    // workbook alone can be opened.
    result.cancelled = !result.anonymize;
  }
  return result;
}

std::string list_clients(const std::optional<std::filesystem::path>& resource_folder,
                         const ReportOptions& options, const RunCancellation* cancellation) {
  const std::filesystem::path root = project_root();
  const std::string lookup_workbook = path_to_string(lookup_workbook_path(resource_folder, root));
  std::vector<std::string> arguments = ziptally_arguments(options, lookup_workbook);
  // Added to the complete report command line, output path included; this option is what makes the
  // tool list the clients instead of writing a report.
  arguments.push_back("--list-clients");
  return run_cancellable(resource_folder, root, "ziptally", arguments, cancellation).stdout_text;
}

}  // namespace ledgerloom::shell
