// The command behind the page's run button: the report tool, then optionally the
// de-identification tool.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/tool_runner.h"

namespace ledgerloom::shell {

// What the window chose about the inputs, beyond the paths; empty, both tools get today's command
// lines. `columns`: per column option (as "client-name-column"), the header to pass, or none to
// leave that option out; a fixed column not named here keeps its fixed header. Header rows and
// delimiters per file, passed when set.
struct InputChoices {
  std::vector<std::pair<std::string, std::optional<std::string>>> columns;
  std::optional<long> client_header_row, transaction_header_row;
  std::optional<std::string> client_delimiter, transaction_delimiter;
};

// The options of one report run, as the page sends them.
struct ReportOptions {
  std::string client_path;
  std::string transaction_path;
  std::string output_path;
  bool deidentify = false;
  std::string deidentify_dir;  // sent (empty) also when `deidentify` is false
  bool debug_matching = false;
  bool with_audit = false;          // the report gets the audit sheets
  bool with_filing = false;         // the report gets the "Filing Figures" sheet
  std::string decisions_path = {};  // both tools apply this decisions file; empty for none
  InputChoices inputs{};
};

// The columns of the inputs, fixed here rather than chosen by the user: each tool gets every
// option with its header after the paths, in this order. The tools compare the headers in
// normalised form.
struct FixedColumn {
  std::string_view option;
  std::string_view header;
};
inline constexpr std::array<FixedColumn, 6> FIXED_COLUMNS = {{
    {"--client-name-column", "Client"},
    {"--zip-column", "Zip"},
    {"--transaction-name-column", "Client Name"},
    {"--gross-column", "Amount"},
    {"--net-column", "Net"},
    {"--transaction-type-column", "Transaction Type"},
}};

// The column options both tools take besides the fixed ones, which the window passes only when
// the user chose a header for them.
inline constexpr std::array<std::string_view, 3> OTHER_COLUMN_OPTIONS = {
    "--client-id-column", "--transaction-client-id-column", "--description-column"};

// Whether `option` (as "client-name-column") is one of the column options above.
bool is_column_option(std::string_view option);

// The column and input options both tools get after the paths for `choices`: the fixed columns
// in their order (a choice replacing a header, or leaving the option out), the other chosen
// columns, then the header rows and delimiters.
std::vector<std::string> input_arguments(const InputChoices& choices);

// How the report tool reads the two inputs, without writing anything: `ziptally --inspect-columns`
// with the paths and `input_arguments(choices)` ("run": the columns as a run would take them), and
// again without the fixed columns ("found": what the tool finds by itself, for the fixed names an
// input lacks). Returns {"run": ..., "found": ...}, each the tool's JSON as it printed it. Throws
// `Error` as `run_tool` does (a file the tool cannot read), and CALL_CANCELLED once `cancellation`
// (when given) has ended it.
std::string inspect_columns(const std::optional<std::filesystem::path>& resource_folder,
                            const std::string& client_path, const std::string& transaction_path,
                            const InputChoices& choices,
                            const RunCancellation* cancellation = nullptr);

// The reply `inspect_columns` builds from the two texts the report tool printed: {"run": ...,
// "found": ...}, each the tool's JSON object read and written again. Throws `Error` when a text is
// no JSON object.
std::string inspection_reply(std::string_view run_text, std::string_view found_text);

// What a reading call (`inspect_columns`, `list_clients`) throws when it was cancelled: only the
// window's closing cancels one, so the page never sees it.
inline constexpr char CALL_CANCELLED[] = "The call was cancelled.";

// What the report run printed: the report tool's output, and the de-identification tool's when it
// was asked for.
struct ReportResult {
  ToolOutput report;
  std::optional<ToolOutput> anonymize;
};

// Runs "ziptally" with the three paths (passed exactly as given), the six fixed column names, the
// lookup workbook "config/apportionment_zips.xlsx" of the base folder (unchecked) and the output
// mode; then, only when it succeeded and `deidentify` is set, "rowmask" with the same inputs,
// `deidentify_dir` and the leak check. `resource_folder` is the platform's answer, absent when it
// had none (the project root then serves as base folder). Throws `Error` with the first failure's
// text (see `run_tool`); a report workbook already written stays on disk.
ReportResult run_report(const std::optional<std::filesystem::path>& resource_folder,
                        const ReportOptions& options);

// How a report run is followed: each progress line with the name of the tool that sent it, and a
// cancellation that ends the run.
struct ReportWatch {
  const RunCancellation* cancellation = nullptr;
  std::function<void(std::string_view tool_name, const ToolProgress&)> on_progress;
};

// What a followed report run ended with. Not cancelled: `report` is set, and `anonymize` when it
// was asked for (a tool that finished although a cancel came during it counts as finished).
// Cancelled: `report` is set only when the report tool had finished, and `anonymize` is not.
struct WatchedReport {
  bool cancelled = false;
  std::optional<ToolOutput> report;
  std::optional<ToolOutput> anonymize;
};

// `run_report`, followed. Each tool gets its progress channel, which brings its run record;
// `on_progress` (when set) gets the channel's progress lines. After a cancel no further tool
// starts; the cancelled tool removes its own staging files. Failures throw as `run_report` does.
WatchedReport run_report_watched(const std::optional<std::filesystem::path>& resource_folder,
                                 const ReportOptions& options, const ReportWatch& watch);

// The files a run with `options` wrote: as the tools' run records name them (the workbook
// "output", the folder of the de-identified "outputs"), and where a tool sent no record, as the
// tools resolve the paths ("~" expanded, relative paths against the working folder).
struct WrittenFiles {
  std::filesystem::path report;
  std::optional<std::filesystem::path> deidentified_folder;  // when de-identification ran
};
// The client list of `options`' client file as the report tool reads it: the report's command line
// with "--list-clients" added, whose one line of JSON is returned as the tool printed it. Throws
// as `run_tool` does, and CALL_CANCELLED once `cancellation` (when given) has ended it.
std::string list_clients(const std::optional<std::filesystem::path>& resource_folder,
                         const ReportOptions& options,
                         const RunCancellation* cancellation = nullptr);

WrittenFiles written_files_of(const ReportOptions& options);
WrittenFiles written_files_of(const ReportOptions& options, const WatchedReport& run);
// What a followed run leaves to open: everything when it ran to the end, the workbook alone when a
// cancel came after the report tool had finished, nothing when the report was not written.
std::optional<WrittenFiles> files_to_open(const ReportOptions& options, const WatchedReport& run);

// The name a save dialog gives for the report workbook: `path` with ".xlsx" added when its file
// name has no suffix (a leading dot starts none), else unchanged.
std::filesystem::path with_workbook_suffix(const std::filesystem::path& path);

}  // namespace ledgerloom::shell
