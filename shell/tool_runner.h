// Finding the two command-line tools among the installed files and running one of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledgerloom::shell {

// What one successful tool run printed, each stream whole, untrimmed, as UTF-8.
struct ToolOutput {
  std::string stdout_text;
  std::string stderr_text;
};

// The bytes as UTF-8 text: every maximal byte sequence that cannot begin valid UTF-8 becomes one
// U+FFFD; valid text is returned unchanged.
std::string lossy_utf8(std::string_view bytes);

// A path as text for the page or a tool's command line, by `lossy_utf8` of its bytes.
std::string path_to_string(const std::filesystem::path& path);

// The folder of tools for the platform this program was built for: an operating-system word, "-",
// a processor word ("linux-x64", "linux-arm64", "darwin-x64").
std::string_view platform_folder_name();

// The base folder (`resource_folder` when present, else `project_root`) with `parts` appended in
// order. Does not look at the disk.
std::filesystem::path resource_path(const std::optional<std::filesystem::path>& resource_folder,
                                    const std::filesystem::path& project_root,
                                    std::initializer_list<std::string_view> parts);

// Where the tool `tool_name` ("ziptally" or "rowmask") is run from: "tools/<platform>/<tool>" under
// the base folder when that path can be examined (whatever its kind), else "tools/<tool>"
// unchecked.
std::filesystem::path tool_executable_path(
    const std::optional<std::filesystem::path>& resource_folder,
    const std::filesystem::path& project_root, std::string_view tool_name);

// Runs the tool found by `tool_executable_path` with `arguments`, each passed as one argument, no
// shell involved. The tool inherits the working folder and the environment, reads end of input at
// once, and may run as long as it needs; the call blocks until it has exited.
//
// Returns both streams when the tool exits with status 0. Otherwise throws `Error` whose message is
// the tool's standard error text when that holds anything but white space, else its standard
// output text (possibly empty). A tool that cannot be started throws
// "Could not run {tool_name}: {the system's description}".
ToolOutput run_tool(const std::optional<std::filesystem::path>& resource_folder,
                    const std::filesystem::path& project_root, std::string_view tool_name,
                    const std::vector<std::string>& arguments);

// One line of a tool's progress channel, "<stage> <done> <total>": `done` of `total` units of the
// named stage are finished (`total` 0 when unknown).
struct ToolProgress {
  std::string stage;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// The line (without its line feed) as progress; nothing when it does not have the form: a stage
// of lower-case letters and underscores, two decimal counts, single spaces, `done` <= `total`
// unless `total` is 0.
std::optional<ToolProgress> parse_progress_line(std::string_view line);

// The name of the variable that tells a tool which descriptor is its progress channel, and that
// descriptor in the tool.
inline constexpr char PROGRESS_VARIABLE[] = "LEDGERLOOM_PROGRESS_FD";
inline constexpr int PROGRESS_DESCRIPTOR = 3;

// Lets another thread stop a run. Any thread may call `cancel`; it cannot be taken back.
class RunCancellation {
 public:
  RunCancellation();  // throws `Error` when the system has no descriptors left
  RunCancellation(const RunCancellation&) = delete;
  RunCancellation& operator=(const RunCancellation&) = delete;
  ~RunCancellation();
  void cancel();
  bool cancelled() const { return cancelled_.load(); }
  // Readable from the moment `cancel` is called, so that a thread waiting in poll() wakes up.
  int wake_descriptor() const { return read_fd_; }

 private:
  std::atomic<bool> cancelled_{false};
  int read_fd_ = -1;
  int write_fd_ = -1;
};

// How a run is followed: `on_progress` (when set) gets each line of the tool's progress channel, on
// the thread that runs the tool; `cancellation` (when set) can end it.
struct ToolWatch {
  const RunCancellation* cancellation = nullptr;
  std::function<void(const ToolProgress&)> on_progress;
};

// How long a tool that was asked to end may take before it is killed.
inline constexpr int TERMINATION_GRACE_MS = 2000;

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
