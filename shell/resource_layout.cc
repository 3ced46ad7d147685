/*
 * Builds the paths of the tools, the lookup workbook and the project root. Tool and workbook paths
 * go through resource_path, which picks the base folder, while project_root_of is plain path
 * arithmetic on a folder recorded at build time. Only tool_executable_path looks at the disk.
 */
#include "shell/resource_layout.h"

#include <sys/stat.h>

#include <string>

#include "engine/base/error.h"

namespace ledgerloom::shell {

std::string_view platform_folder_name() { return LEDGERLOOM_PLATFORM_FOLDER; }

std::filesystem::path resource_path(const std::optional<std::filesystem::path>& resource_folder,
                                    const std::filesystem::path& project_root,
                                    std::initializer_list<std::string_view> parts) {
  std::filesystem::path path = resource_folder ? *resource_folder : project_root;
  for (std::string_view part : parts) path /= part;
  return path;
}

std::filesystem::path tool_executable_path(
    const std::optional<std::filesystem::path>& resource_folder,
    const std::filesystem::path& project_root, std::string_view tool_name) {
  const std::string file_name = std::string(tool_name) + LEDGERLOOM_EXECUTABLE_SUFFIX;
  std::filesystem::path first =
      resource_path(resource_folder, project_root, {"tools", platform_folder_name(), file_name});
  struct stat metadata;
  // Any failure of stat leads to the fallback, not just a missing file, and a folder of that name
  // counts as found.
  if (::stat(first.c_str(), &metadata) == 0) return first;
  return resource_path(resource_folder, project_root, {"tools", file_name});
}

std::filesystem::path lookup_workbook_path(
    const std::optional<std::filesystem::path>& resource_folder,
    const std::filesystem::path& project_root) {
  return resource_path(resource_folder, project_root, {"config", "apportionment_zips.xlsx"});
}

std::filesystem::path project_root_of(const std::filesystem::path& shell_source_folder) {
  // A trailing separator names the same folder; it must not count as a step.
  std::filesystem::path folder = shell_source_folder.lexically_normal();
  // "/src/shell/" has an empty filename, so this step leaves "/src/shell"; without it the final
  // parent_path would return the shell folder itself.
  if (!folder.empty() && !folder.has_filename()) folder = folder.parent_path();
  if (!folder.has_relative_path() || !folder.has_parent_path()) {
    throw Error("Could not locate project root");
  }
  return folder.parent_path();
}

std::filesystem::path project_root() { return project_root_of(LEDGERLOOM_SHELL_SOURCE_DIR); }

}  // namespace ledgerloom::shell
