/*
 * Reduces raw cell texts to forms that can be compared. Headers, names and IDs first try a single
 * pass over the bytes; when that returns SIZE_MAX they fall back to a code-point path built on
 * `clean_cell`, and both paths must agree on ASCII text. The ZIP functions share one digit search.
 * Nothing is kept between calls, and returned views point into the text passed in.
 */
#include "engine/base/normalize.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/base/unicode_text.h"

namespace ledgerloom {
namespace {

bool is_ascii_alnum_lower(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// What an ASCII byte becomes in a normalised text: its lower-case letter or digit, else a
// separator (0); bytes above 0x7F are marked apart (0x80).
constexpr std::array<char, 256> ASCII_NAME_BYTES = [] {
  // Zero-filled, so ASCII bytes that match no branch below stay 0, the separator.
  std::array<char, 256> bytes{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) {
      bytes[c] = static_cast<char>(0x80);
    } else if (c >= 'A' && c <= 'Z') {
      bytes[c] = static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      bytes[c] = static_cast<char>(c);
    }
  }
  return bytes;
}();

}  // namespace

std::size_t normalize_ascii_name(std::string_view value, char* out) {
  // Trimming and non-breaking spaces concern other characters, and an ASCII letter lower-cases
  // to an ASCII letter, so one pass over the bytes gives the normalised text.
  std::size_t size = 0;
  bool pending_space = false;
  for (char c : value) {
    const char mapped = ASCII_NAME_BYTES[static_cast<unsigned char>(c)];
    if (mapped == 0) {
      pending_space = true;
      continue;
    }
    // The cast matters where char is signed: the stored byte is then -128 and would never equal a
    // plain 0x80.
    if (mapped == static_cast<char>(0x80)) return SIZE_MAX;
    // The space waits for the next letter or digit, so separators at either end write nothing and
    // "A--b" gives "a b".
    if (pending_space && size > 0) out[size++] = ' ';
    pending_space = false;
    out[size++] = mapped;
  }
  return size;
}

std::string_view trim_cell(std::string_view value) {
  std::size_t begin = 0;
  std::size_t end = value.size();
  while (begin < end) {
    std::size_t pos = begin;
    if (!is_white_space(next_code_point(value, pos))) break;
    begin = pos;
  }
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    // At most three steps back, as a UTF-8 code point has up to four bytes; the ideographic space
    // E3 80 80 takes two.
    while (start > begin && (static_cast<unsigned char>(value[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    std::size_t pos = start;
    const char32_t cp = next_code_point(value, pos);
    // If decoding from `start` does not finish exactly at `end`, the tail is not one whole code
    // point and is kept.
    if (pos != end || !is_white_space(cp)) break;
    end = start;
  }
  return value.substr(begin, end - begin);
}

std::string clean_cell(std::string_view value) {
  // U+00A0 is itself white space, so trimming first and replacing after gives the same text.
  const std::string_view trimmed = trim_cell(value);
  if (trimmed.find('\xC2') == std::string_view::npos) return std::string(trimmed);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    // Both bytes are compared because C2 also leads other characters, such as C2 A9.
    if (trimmed[i] == '\xC2' && i + 1 < trimmed.size() && trimmed[i + 1] == '\xA0') {
      out.push_back(' ');
      ++i;
    } else {
      out.push_back(trimmed[i]);
    }
  }
  return out;
}

std::string normalize_header(std::string_view value) {
  // Most cells are ASCII.
  std::string out(value.size(), '\0');
  if (const std::size_t size = normalize_ascii_name(value, out.data()); size != SIZE_MAX) {
    out.resize(size);
    return out;
  }
  // The failed pass may have left text here, and `add` relies on `out` being empty to drop leading
  // separators.
  out.clear();
  bool pending_space = false;
  const auto add = [&](char c) {
    if (is_ascii_alnum_lower(c)) {
      if (pending_space && !out.empty()) out.push_back(' ');
      pending_space = false;
      out.push_back(c);
    } else {
      pending_space = true;
    }
  };
  const std::string cleaned = clean_cell(value);
  std::string lowered;
  for (std::size_t pos = 0; pos < cleaned.size();) {
    const char32_t cp = next_code_point(cleaned, pos);
    lowered.clear();
    append_lower(lowered, cp);
    // Each byte of a non-ASCII character only marks a pending space, so its bytes together make
    // one separator.
    for (char c : lowered) add(c);
  }
  return out;
}

std::string normalize_name(std::string_view value) { return normalize_header(value); }

std::size_t normalize_ascii_id(std::string_view value, char* out) {
  // Checking everything first lets the loops below treat each byte as a code point.
  for (char c : value) {
    if (static_cast<unsigned char>(c) >= 0x80) return SIZE_MAX;
  }
  std::size_t begin = 0;
  std::size_t end = value.size();
  while (begin < end && is_white_space(static_cast<unsigned char>(value[begin]))) ++begin;
  while (end > begin && is_white_space(static_cast<unsigned char>(value[end - 1]))) --end;
  for (std::size_t i = begin; i < end; ++i) {
    const char c = value[i];
    out[i - begin] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return end - begin;
}

std::string normalize_id(std::string_view value) {
  std::string out(value.size(), '\0');
  if (const std::size_t size = normalize_ascii_id(value, out.data()); size != SIZE_MAX) {
    out.resize(size);
    return out;
  }
  return to_lower(clean_cell(value));
}

std::optional<std::string_view> find_five_digit_run(std::string_view text) {
  std::size_t run = 0;
  std::size_t run_start = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (is_decimal_digit(next_code_point(text, pos))) {
      if (run == 0) run_start = start;
      // Returns at the fifth digit, so "972011234" gives "97201"; the length is in bytes, ten for
      // Arabic-Indic digits.
      if (++run == 5) return text.substr(run_start, pos - run_start);
    } else {
      run = 0;
    }
  }
  return std::nullopt;
}

std::string normalize_zip(std::string_view value) {
  std::string cleaned = clean_cell(value);
  // The run points into `cleaned`, so it is copied before that string goes away.
  if (auto run = find_five_digit_run(cleaned)) return std::string(*run);
  return cleaned;
}

bool is_five_digit_zip(std::string_view text) {
  auto run = find_five_digit_run(text);
  // The run must span the whole text: "972011" has a run of five bytes out of six and fails.
  return run && run->size() == text.size() && run->data() == text.data();
}

}  // namespace ledgerloom
