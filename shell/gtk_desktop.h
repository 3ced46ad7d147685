// Handing what a run wrote to the desktop: its default programs and its file manager.
#pragma once

#include <filesystem>

namespace ledgerloom::shell {

// Opens the file or folder at `path` in the desktop's default program for its type. Throws `Error`
// "Could not open {path}: {the desktop's reason}".
void open_in_default_program(const std::filesystem::path& path);

// Opens the folder of `path` in the file manager with `path` selected, through the desktop's
// file-manager interface on the session bus; where there is none (or it fails), opens the folder
// in its default program instead. Throws `Error` as `open_in_default_program` does.
void show_in_file_manager(const std::filesystem::path& path);

}  // namespace ledgerloom::shell
