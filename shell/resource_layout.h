// Where the shell's installed files lie under its base folder: the two tools and the lookup
// workbook (doc/resources.md).
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace ledgerloom::shell {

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

// The apportionment lookup workbook: "config/apportionment_zips.xlsx" under the base folder,
// whether or not it is there.
std::filesystem::path lookup_workbook_path(
    const std::optional<std::filesystem::path>& resource_folder,
    const std::filesystem::path& project_root);

// The project root, the base folder when the platform reports no resource folder: the parent of
// the shell's source folder as the build recorded it. Throws `Error` "Could not locate project
// root" when that folder has no parent.
std::filesystem::path project_root();
std::filesystem::path project_root_of(const std::filesystem::path& shell_source_folder);

}  // namespace ledgerloom::shell
