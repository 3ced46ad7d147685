/*
 * Walks the text one code point at a time, copying printable ones byte for byte and spelling out
 * the others as backslash forms. Bytes that do not decode are escaped singly, and a backslash is
 * doubled only where it could be mistaken for one of those forms.
 */
#include "engine/base/console_text.h"

#include <utf8proc.h>

#include <cstdio>

#include "engine/base/unicode_text.h"

namespace ledgerloom {
namespace {

bool is_hidden_or_acting(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return true;
  if (cp < 0x80) return false;
  if (cp < 0xA0) return true;  // C1 controls
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

bool starts_an_escape(char c) {
  return c == 't' || c == 'n' || c == 'r' || c == 'x' || c == 'u' || c == 'U' || c == '\\';
}

void append_escaped(std::string& out, char32_t cp) {
  switch (cp) {
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  char buffer[16];
  if (cp < 0x100) {
    std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(cp));
  } else if (cp < 0x10000) {
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(cp));
  } else {
    std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(cp));
  }
  out += buffer;
}

// Whether the bytes at `pos` are the UTF-8 form of U+FFFD itself, which `next_code_point` also
// gives for a byte that is no UTF-8.
bool is_replacement_character(std::string_view text, std::size_t pos) {
  // Near the end substr returns fewer than three bytes, which simply compare unequal.
  return text.substr(pos, 3) == "\xEF\xBF\xBD";
}

}  // namespace

std::string console_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(text, pos);
    if (cp == '\\') {
      // Here pos is already past the backslash. Two backslashes at the end of the text become
      // three: the first is doubled because another follows, the second is not.
      out += pos < text.size() && starts_an_escape(text[pos]) ? "\\\\" : "\\";
    } else if (cp == 0xFFFD && !is_replacement_character(text, start)) {
      // Not UTF-8: each byte that could not be read on its own.
      for (std::size_t i = start; i < pos; ++i) {
        // Without the cast, a signed char holding 0xFF would widen to 0xFFFFFFFF and print as a \U
        // form.
        append_escaped(out, static_cast<unsigned char>(text[i]));
      }
    } else if (is_hidden_or_acting(cp)) {
      append_escaped(out, cp);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace ledgerloom
