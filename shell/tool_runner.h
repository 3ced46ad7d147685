// Running one of the two command-line tools found among the installed files.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/lossy_text.h"
#include "shell/progress_channel.h"
#include "shell/resource_layout.h"
#include "shell/run_cancellation.h"

namespace ledgerloom::shell {

// What one successful tool run printed, each stream whole, untrimmed, as UTF-8; and the run
// record the tool sent as the last line of its progress channel (one JSON object as text), when
// it was followed and sent one.
struct ToolOutput {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<std::string> record;
};

// Runs the tool found by `tool_executable_path` with `arguments`, each passed as one argument, no
// shell involved. The tool inherits the working folder and the environment, reads end of input at
// once, and may run as long as it needs; the call blocks until it has exited.
//
// Returns both streams when the tool exits with status 0. Otherwise throws `Error` whose message is
// the tool's standard error text when that holds anything but white space, else its standard
// output text (possibly empty). A tool ended by a signal has a first line before that text (the
// text left out when it is blank): "{tool_name} stopped unexpectedly (signal {n})." and for
// SIGKILL, which the out-of-memory killer sends, "{tool_name} stopped unexpectedly (signal 9); the
// computer may have run out of memory." A tool that cannot be started throws
// "Could not run {tool_name}: {the system's description}".
ToolOutput run_tool(const std::optional<std::filesystem::path>& resource_folder,
                    const std::filesystem::path& project_root, std::string_view tool_name,
                    const std::vector<std::string>& arguments);

// How a run is followed: `on_progress` (when set) gets each line of the tool's progress channel, on
// the thread that runs the tool; `cancellation` (when set) can end it.
struct ToolWatch {
  const RunCancellation* cancellation = nullptr;
  std::function<void(const ToolProgress&)> on_progress;
  // Called once the tool, ended by a signal that no cancel sent (the out-of-memory killer, say),
  // has been waited for; returns what to add to the failure's first line (" Nothing was
  // written.", say), or "".
  std::function<std::string()> after_unexpected_end;
};

// `run_tool`, followed. With `on_progress`, the tool also gets a progress channel: a pipe as
// descriptor PROGRESS_DESCRIPTOR, named in its environment as PROGRESS_VARIABLE; without it, the
// start is exactly `run_tool`'s. When `cancellation` is cancelled before the start, no tool is
// started; while the tool runs, it gets SIGTERM at once and SIGKILL after TERMINATION_GRACE_MS.
// Returns nothing when the run was cancelled and the tool did not exit with status 0 (a tool that
// finished despite the cancel returns its output); otherwise as `run_tool`.
std::optional<ToolOutput> run_tool_watched(
    const std::optional<std::filesystem::path>& resource_folder,
    const std::filesystem::path& project_root, std::string_view tool_name,
    const std::vector<std::string>& arguments, const ToolWatch& watch);

}  // namespace ledgerloom::shell
