/*
 * Reduces cell texts to forms that can be compared, working on UTF-8. Trimming comes first:
 * clean_cell builds on trim_cell, and the ID, ZIP and general header paths build on clean_cell.
 * trim_cell and find_five_digit_run return views into the caller's text, so that text must outlive
 * them.
 */
#include "engine/base/normalize.h"

#include <algorithm>

#include "engine/base/unicode_text.h"

namespace ledgerloom {
namespace {

bool is_ascii_alnum_lower(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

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
    // Continuation bytes have the form 10xxxxxx, and a code point takes at most four bytes, so the
    // step back stops there.
    while (start > begin && (static_cast<unsigned char>(value[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    std::size_t pos = start;
    const char32_t cp = next_code_point(value, pos);
    // When the decoded code point does not end exactly at `end`, the bytes are malformed and
    // trimming stops.
    if (pos != end || !is_white_space(cp)) break;
    end = start;
  }
  return value.substr(begin, end - begin);
}

std::string clean_cell(std::string_view value) {
  // U+00A0 is itself white space, so trimming first and replacing after gives the same text.
  const std::string_view trimmed = trim_cell(value);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    // C2 A0 is the UTF-8 form of U+00A0; both bytes together give one space.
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
  std::string out;
  out.reserve(value.size());
  bool pending_space = false;
  const auto add = [&](char c) {
    if (is_ascii_alnum_lower(c)) {
      // A space is written only when a further kept character follows, so `!!a--b!!` gives `a b`
      // with none at the ends.
      if (pending_space && !out.empty()) out.push_back(' ');
      pending_space = false;
      out.push_back(c);
    } else {
      pending_space = true;
    }
  };
  if (std::all_of(value.begin(), value.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // Most cells: trimming and non-breaking spaces concern other characters, and an ASCII
    // letter lower-cases to an ASCII letter, so one pass over the bytes gives the same text.
    for (char c : value) add(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return out;
  }
  const std::string cleaned = clean_cell(value);
  std::string lowered;
  for (std::size_t pos = 0; pos < cleaned.size();) {
    const char32_t cp = next_code_point(cleaned, pos);
    lowered.clear();
    append_lower(lowered, cp);
    for (char c : lowered) add(c);
  }
  return out;
}

std::string normalize_name(std::string_view value) { return normalize_header(value); }

std::string normalize_id(std::string_view value) { return to_lower(clean_cell(value)); }

std::optional<std::string_view> find_five_digit_run(std::string_view text) {
  std::size_t run = 0;
  std::size_t run_start = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (is_decimal_digit(next_code_point(text, pos))) {
      if (run == 0) run_start = start;
      // Returns at the fifth digit, so `972011234` gives `97201`.
      if (++run == 5) return text.substr(run_start, pos - run_start);
    } else {
      run = 0;
    }
  }
  return std::nullopt;
}

std::string normalize_zip(std::string_view value) {
  std::string cleaned = clean_cell(value);
  // The run is a view into the local `cleaned`, so it is copied before returning.
  if (auto run = find_five_digit_run(cleaned)) return std::string(*run);
  return cleaned;
}

bool is_five_digit_zip(std::string_view text) {
  auto run = find_five_digit_run(text);
  // `972011` also yields a run, but a shorter one than the text.
  return run && run->size() == text.size() && run->data() == text.data();
}

}  // namespace ledgerloom
