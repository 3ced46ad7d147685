/*
 * Decodes, classifies and lower-cases text one code point at a time, leaving what lies beyond
 * ASCII to utf8proc's tables. `to_lower` and `code_point_count` walk a text through
 * `next_code_point`, which moves forward on every call, so both loops end whatever the bytes are.
 */
#include "engine/base/unicode_text.h"

#include <utf8proc.h>

namespace ledgerloom {

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  // `pos` must be below `text.size()`, as the byte is read unchecked; the loops here test that
  // before each call.
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) {
    ++pos;
    return byte;
  }
  utf8proc_int32_t cp = 0;
  const auto* start = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
  const utf8proc_ssize_t used =
      utf8proc_iterate(start, static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  // Stepping a single byte lets decoding pick up again at the next valid character: a cut-off E2
  // 82 gives two U+FFFD.
  if (used <= 0) {
    ++pos;
    return 0xFFFD;
  }
  pos += static_cast<std::size_t>(used);
  return static_cast<char32_t>(cp);
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  // Four bytes are the longest UTF-8 form. For a value above U+10FFFF the library returns 0 and
  // nothing is appended.
  utf8proc_uint8_t buffer[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

bool is_white_space_beyond_ascii(char32_t cp) {
  const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
  // Neither property is enough alone: U+00A0 is Zs but has bidi class CS, while U+0085 is a
  // control character with class B.
  return p->category == UTF8PROC_CATEGORY_ZS || p->bidi_class == UTF8PROC_BIDI_CLASS_WS ||
         p->bidi_class == UTF8PROC_BIDI_CLASS_B || p->bidi_class == UTF8PROC_BIDI_CLASS_S;
}

bool is_decimal_digit(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ND;
}

bool is_word_character(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
           cp == '_';
  }
  // Combining marks are not listed, so the U+0307 that `append_lower` writes for U+0130 is no word
  // character.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

void append_lower(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp));
    return;
  }
  // The one unconditional lower-case mapping to more than one character.
  if (cp == 0x0130) {
    out.push_back('i');
    append_utf8(out, 0x0307);
    return;
  }
  append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
}

std::string to_lower(std::string_view text) {
  std::string out;
  // Only a first guess: U+0130 grows from two bytes to three, and an invalid byte becomes the
  // three of U+FFFD.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) append_lower(out, next_code_point(text, pos));
  return out;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    next_code_point(text, pos);
    ++count;
  }
  return count;
}

}  // namespace ledgerloom
