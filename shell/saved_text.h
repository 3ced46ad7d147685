// Writing a text the page hands over (a long tool output) to a file the user chose.
#pragma once

#include <filesystem>
#include <string_view>

namespace ledgerloom::shell {

// Writes `text` to `path` whole or not at all: into a new file beside it, flushed to the disk,
// then renamed over `path`, so that an earlier file of that name stays as it was until the new
// one is complete. The file gets the permissions a new file gets (0666 less the umask). Throws
// `Error` "Could not save {path}: {the system's description}."; nothing is left behind then.
void save_text_file(const std::filesystem::path& path, std::string_view text);

}  // namespace ledgerloom::shell
