// The four commands the page calls over the window's bridge, and their dispatch.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ledgerloom::shell {

// What the window supplies to the commands: its three dialogs (each gives the chosen path, or
// nothing when cancelled) and the application's resource folder (nothing when the platform cannot
// report one).
struct Platform {
  std::function<std::optional<std::filesystem::path>(const std::string& title)> choose_file;
  std::function<std::optional<std::filesystem::path>()> choose_output;
  std::function<std::optional<std::filesystem::path>()> choose_folder;
  std::function<std::optional<std::filesystem::path>()> resource_folder;
};

// The answer to one call: the bridge resolves the page's call with `json` when `ok`, and rejects
// it with `json` otherwise. Always one complete JSON value in UTF-8.
struct CommandReply {
  bool ok = false;
  std::string json;
};

// Serves one call from the page, synchronously: `name` must be one of "choose_file",
// "choose_output", "choose_folder", "run_report" exactly; `arguments_json` is the argument object
// as the page sent it (its raw text, so that a repeated member name can be refused).
//
// Replies: a path as a JSON string, or null, for the dialogs; a report result object
// {"report":{"stdout":…,"stderr":…},"anonymize":…|null} for "run_report", or its error text as a
// JSON string. An unknown name is rejected with "Command {name} not found"; an argument that is
// missing or does not decode with "invalid args `{key}` for command `{name}`: {reason}", without
// calling the command. The commands without arguments do not look at `arguments_json`.
CommandReply dispatch_command(std::string_view name, std::string_view arguments_json,
                              const Platform& platform);

}  // namespace ledgerloom::shell
