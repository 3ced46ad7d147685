// Writing a text the page hands over (a long tool output) to a file the user chose.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ledgerloom::shell {

// Writes `text` to `path` whole or not at all: into a new file beside it, flushed to the disk,
// then renamed over `path`, so that an earlier file of that name stays as it was until the new
// one is complete. The file gets the permissions a new file gets (0666 less the umask). Throws
// `Error` "Could not save {path}: {the system's description}."; nothing is left behind then.
void save_text_file(const std::filesystem::path& path, std::string_view text);

// The files `read_text_file` reads are small texts the page keeps (a decisions file).
inline constexpr std::uintmax_t READ_TEXT_LIMIT = 16 * 1024 * 1024;

// The whole content of the file at `path`, or nothing when no file is there. Throws `Error`
// "Could not read {path}: {the system's description}." when it cannot be read, and "Could not read
// {path}: it is larger than 16 MB." past READ_TEXT_LIMIT.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace ledgerloom::shell
