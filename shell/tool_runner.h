// Finding the two command-line tools among the installed files and running one of them.
#pragma once

#include <filesystem>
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

}  // namespace ledgerloom::shell
