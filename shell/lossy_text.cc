#include "shell/lossy_text.h"

#include "engine/base/unicode_text.h"

namespace ledgerloom::shell {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The engine's white space also counts the separators U+001C..U+001F (bidirectional classes B and
// S), which Unicode's White_Space does not: a tool's error text made of them is still shown.
bool is_unicode_white_space(char32_t cp) {
  return is_white_space(cp) && !(cp >= 0x1C && cp <= 0x1F);
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Continuation bytes needed, and the allowed range of the first one (which rules out
    // overlong forms, surrogates and code points above U+10FFFF).
    std::size_t needed = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t end = i + 1;
    std::size_t found = 0;
    while (found < needed && end < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[end]);
      if (next < low || next > high) break;
      low = 0x80;
      high = 0xBF;
      ++end;
      ++found;
    }
    if (needed > 0 && found == needed) {
      text.append(bytes.substr(i, end - i));
    } else {
      text.append(REPLACEMENT_CHARACTER);
    }
    i = end;
  }
  return text;
}

std::string path_to_string(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

bool holds_only_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (!is_unicode_white_space(next_code_point(text, pos))) return false;
  }
  return true;
}

}  // namespace ledgerloom::shell
