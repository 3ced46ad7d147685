/*
 * Finds the resource folder from the running program's own path, which Linux gives as the link
 * "/proc/self/exe".
 */
#include "shell/resource_folder.h"

#include <system_error>

namespace ledgerloom::shell {

std::filesystem::path resource_folder_for_executable(const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  std::error_code error;
  // A failed check counts as no folder, so the installed place is used.
  if (std::filesystem::is_directory(folder / "resources", error)) return folder / "resources";
  // Normalising removes the ".." step without touching the disk.
  return (folder / LEDGERLOOM_RESOURCES_FROM_BIN).lexically_normal();
}

std::optional<std::filesystem::path> find_resource_folder() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return resource_folder_for_executable(executable);
}

}  // namespace ledgerloom::shell
