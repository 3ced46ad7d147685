// Where the desktop program's installed files (the two tools, the lookup workbook) lie.
#pragma once

#include <filesystem>
#include <optional>

namespace ledgerloom::shell {

// The resource folder of the program whose executable is `executable`: the folder "resources"
// beside the executable when there is one (a build tree), else the installed folder at its fixed
// place relative to the executable's folder ("../lib/ledgerloom" from "bin"). Looks at the disk
// only to tell the two apart.
std::filesystem::path resource_folder_for_executable(const std::filesystem::path& executable);

// The resource folder of the running program, or nothing when the system cannot say which file
// the running program is.
std::optional<std::filesystem::path> find_resource_folder();

}  // namespace ledgerloom::shell
