/*
 * Runs a tool as a child process and turns its exit status into output, an empty result or an
 * `Error`. Control goes from starting the child through reading its streams to waiting for it, and
 * one `Termination` serves both reading and waiting. Cancellation is looked at before the start,
 * after the streams end and once the status is known.
 */
#include "shell/tool_runner.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "engine/base/error.h"
#include "shell/child_process.h"

extern char** environ;

namespace ledgerloom::shell {

namespace {

std::string unexpected_end_text(const std::string& name, int signal_number) {
  const std::string start = name + " stopped unexpectedly (signal " + std::to_string(signal_number);
  if (signal_number == SIGKILL) return start + "); the computer may have run out of memory.";
  return start + ").";
}

}  // namespace

ToolOutput run_tool(const std::optional<std::filesystem::path>& resource_folder,
                    const std::filesystem::path& project_root, std::string_view tool_name,
                    const std::vector<std::string>& arguments) {
  // Dereferencing is sound because an empty result needs a cancellation, and a default `ToolWatch`
  // has none.
  return *run_tool_watched(resource_folder, project_root, tool_name, arguments, ToolWatch{});
}

std::optional<ToolOutput> run_tool_watched(
    const std::optional<std::filesystem::path>& resource_folder,
    const std::filesystem::path& project_root, std::string_view tool_name,
    const std::vector<std::string>& arguments, const ToolWatch& watch) {
  const std::string name(tool_name);
  const std::filesystem::path executable =
      tool_executable_path(resource_folder, project_root, tool_name);
  const RunCancellation* cancellation = watch.cancellation;
  if (cancellation && cancellation->cancelled()) return std::nullopt;

  const bool followed = static_cast<bool>(watch.on_progress);
  // Declared outside the branch because `settings` keeps a pointer to it, which must stay valid
  // until the child has started.
  std::vector<std::string> environment;
  ChildSettings settings;
  if (followed) {
    environment = environment_with_progress(environ);
    settings.channel_descriptor = PROGRESS_DESCRIPTOR;
    settings.environment = &environment;
  }
  Child child = start_child(executable, arguments, settings, "Could not run " + name + ": ");

  ProgressChannel channel(watch.on_progress);
  std::string out_bytes;
  std::string err_bytes;
  Termination termination(child.pid);
  try {
    read_child_output(
        child, out_bytes, err_bytes, [&](std::string_view bytes) { channel.take(bytes); },
        cancellation, termination, "Could not read the output of " + name + ": ");
  } catch (...) {
    // Our pipe ends close before the wait, since a child blocked on a full pipe would otherwise
    // never exit and the wait would hang. The wait itself keeps the child from staying behind as a
    // zombie.
    child.stdout_pipe.reset();
    child.stderr_pipe.reset();
    child.channel_pipe.reset();
    if (cancellation) ::kill(child.pid, SIGKILL);
    wait_for_child(child.pid);
    throw;
  }
  // A cancel that came after the streams closed still ends the tool.
  if (cancellation && cancellation->cancelled()) termination.request();
  const int status = wait_for_child(child.pid, &termination);
  if (status < 0) {
    throw Error("Could not wait for " + name + ": " + std::generic_category().message(errno));
  }

  ToolOutput output{lossy_utf8(out_bytes), lossy_utf8(err_bytes), std::nullopt};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    if (followed) output.record = channel.record();
    return output;
  }
  // Comes before the signal check, or a tool ended by our own SIGTERM would be reported as having
  // stopped unexpectedly.
  if (cancellation && cancellation->cancelled()) return std::nullopt;
  // With "\n" on standard error and "Error: x" on standard output, the message becomes "Error: x".
  std::string text = holds_only_white_space(output.stderr_text) ? std::move(output.stdout_text)
                                                                : std::move(output.stderr_text);
  if (WIFSIGNALED(status)) {
    std::string headline = unexpected_end_text(name, WTERMSIG(status));
    // Added before the tool's text is joined on, so the addition stays on the first line.
    if (watch.after_unexpected_end) headline += watch.after_unexpected_end();
    text = holds_only_white_space(text) ? headline : headline + "\n" + text;
  }
  throw Error(std::move(text));
}

}  // namespace ledgerloom::shell
