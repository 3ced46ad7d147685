// Text from outside the program (a tool's output, a path) as valid UTF-8 for the page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ledgerloom::shell {

// The bytes as UTF-8 text: every maximal byte sequence that cannot begin valid UTF-8 becomes one
// U+FFFD; valid text is returned unchanged.
std::string lossy_utf8(std::string_view bytes);

// A path as text for the page or a tool's command line, by `lossy_utf8` of its bytes.
std::string path_to_string(const std::filesystem::path& path);

// Whether `text` (valid UTF-8, as `lossy_utf8` returns it) holds nothing but characters of
// Unicode's White_Space property.
bool holds_only_white_space(std::string_view text);

}  // namespace ledgerloom::shell
