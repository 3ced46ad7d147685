// The commands the page calls over the window's bridge, and their dispatch.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/report_command.h"

namespace ledgerloom::shell {

// What the window supplies to the commands: its three dialogs (each gives the chosen path, or
// nothing when cancelled) and the application's resource folder (nothing when the platform cannot
// report one).
//
// And the desktop's own ways to open what a run wrote: `open_path` opens a file or folder in the
// desktop's default program for it; `show_in_folder` opens the file's folder in the file manager
// with the file selected. Both throw `Error` with the desktop's reason when they fail.
struct Platform {
  std::function<std::optional<std::filesystem::path>(const std::string& title)> choose_file;
  std::function<std::optional<std::filesystem::path>()> choose_output;
  std::function<std::optional<std::filesystem::path>()> choose_folder;
  std::function<std::optional<std::filesystem::path>(const std::string& title,
                                                     const std::string& default_name)>
      choose_text_file;
  std::function<std::optional<std::filesystem::path>()> resource_folder;
  std::function<void(const std::filesystem::path&)> open_path;
  std::function<void(const std::filesystem::path&)> show_in_folder;
};

// The answer to one call: the bridge resolves the page's call with `json` when `ok`, and rejects
// it with `json` otherwise. Always one complete JSON value in UTF-8.
struct CommandReply {
  bool ok = false;
  std::string json;
};

// How a "run_report" call is followed: its progress and cancellation, and where it leaves the files
// it wrote (`files_to_open`).
struct RunFollowing {
  ReportWatch watch;
  std::optional<WrittenFiles>* written = nullptr;
};

// Serves one call from the page, synchronously: `name` must be one of "choose_file",
// "choose_output", "choose_folder", "run_report" exactly; `arguments_json` is the argument object
// as the page sent it (its raw text, so that a repeated member name can be refused).
//
// Replies: a path as a JSON string, or null, for the dialogs; a report result object
// {"report":{"stdout":…,"stderr":…,"record":…|null},"anonymize":…|null} for "run_report" (each
// record the object the tool sent, keys in its order), or its error text as a JSON string. An
// unknown name is rejected with "Command {name} not found"; an argument that is missing or does not
// decode with "invalid args `{key}` for command `{name}`: {reason}", without calling the command.
// The commands without arguments do not look at `arguments_json`.
//
// "save_text" {"title": text, "defaultName": text, "text": text} asks for a file with the save
// dialog and writes `text` to it whole or not at all (`save_text_file`); replies with the path, or
// null when the dialog was cancelled, or rejects with the reason the file could not be written.
//
// Three more commands open what the window's last run wrote (`written`), and nothing
// else; they take no path from the page: "open_report" (the workbook in its default program),
// "show_report_in_folder" (its folder, the workbook selected) and "open_deidentified_folder". Each
// replies null, or rejects with NOTHING_TO_OPEN when there is no such file, or with the desktop's
// reason.
//
// A "run_report" is followed by `following` when given (a cancelled run is rejected as
// `report_reply` says); without it, it runs to its end. "inspect_columns" and "list_clients" take
// only its cancellation, which ends them with CALL_CANCELLED.
CommandReply dispatch_command(std::string_view name, std::string_view arguments_json,
                              const Platform& platform,
                              const std::optional<WrittenFiles>& written = std::nullopt,
                              const RunFollowing* following = nullptr);

inline constexpr char NOTHING_TO_OPEN[] = "There is no finished run to open.";

// The page's "run_report" arguments as options, or the "invalid args" rejection.
std::variant<ReportOptions, CommandReply> decode_report_call(std::string_view arguments_json);

// The reply to a followed run: as "run_report" replies when it ran to the end. A cancelled run
// rejects with the object {"cancelled":true,"report":{"stdout":…,"stderr":…,"record":…}|null},
// where `report` is the report tool's output when it had finished.
CommandReply report_reply(const WatchedReport& run);
CommandReply error_reply(const std::string& message);

// A progress line of `tool_name` as the page's event detail:
// {"tool":…,"stage":…,"done":…,"total":…}, and "words":… when the tool gave the stage its words.
std::string progress_event_json(std::string_view tool_name, const ToolProgress& progress);

// Files dropped on the window at (`x`, `y`) as the page's event detail:
// {"x":…,"y":…,"files":[{"path":…,"folder":true|false},…]}, each path by `path_to_string`, and
// `folder` true for a path that is a folder (links followed).
std::string drop_event_json(int x, int y, const std::vector<std::filesystem::path>& paths);

}  // namespace ledgerloom::shell
