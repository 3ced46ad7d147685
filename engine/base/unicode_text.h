// Character classes of UTF-8 text, as the cell rules need them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ledgerloom {

// Decodes one code point at `pos` and advances `pos`. Invalid bytes decode as U+FFFD, one byte
// at a time, so every input makes progress.
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);

// White space as Unicode classes it: category Zs, or bidirectional class WS, B or S
// (tab, line breaks, U+0085, U+00A0, U+2000..U+200A, U+3000 and the like).
bool is_white_space_beyond_ascii(char32_t cp);
inline bool is_white_space(char32_t cp) {
  // The ASCII ones decided here, as nearly every character asked about is ASCII.
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
  return is_white_space_beyond_ascii(cp);
}
// A Unicode decimal digit (category Nd), any script.
bool is_decimal_digit(char32_t cp);
// A letter or digit of any script, or "_": a word character.
bool is_word_character(char32_t cp);
// Lower-cases by the full Unicode mapping (U+0130 becomes "i" followed by U+0307).
void append_lower(std::string& out, char32_t cp);
std::string to_lower(std::string_view text);

// Number of code points in valid or invalid UTF-8 (each invalid byte counts one).
std::size_t code_point_count(std::string_view text);

}  // namespace ledgerloom
