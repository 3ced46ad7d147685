// Cleaning and normalising cell texts: the comparison forms of headers, names, IDs and ZIPs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ledgerloom {

// Non-breaking spaces become spaces; white space at both ends is removed. (An absent cell is
// passed as empty text.)
std::string clean_cell(std::string_view value);
// The part of `value` that `clean_cell` keeps, without copying: white space (non-breaking spaces
// included) removed at both ends; inner non-breaking spaces are left as they are.
std::string_view trim_cell(std::string_view value);

// Lower case; every run of characters other than a-z and 0-9 becomes one space; trimmed.
std::string normalize_header(std::string_view value);
std::string normalize_name(std::string_view value);
// `normalize_name` of a text of ASCII bytes alone, written to `out`, which has room for
// `value.size()` bytes (the normalised text is never longer); returns its length. Returns
// SIZE_MAX, with `out` left in no defined state, when the text holds a byte above 0x7F.
std::size_t normalize_ascii_name(std::string_view value, char* out);
// Cleaned and lower-cased; inner spaces and punctuation stay.
std::string normalize_id(std::string_view value);
// `normalize_id` of a text of ASCII bytes alone, written to `out`, which has room for
// `value.size()` bytes; returns its length, or SIZE_MAX when the text holds a byte above 0x7F.
std::size_t normalize_ascii_id(std::string_view value, char* out);
// The first run of five consecutive decimal digits (any script), else the cleaned text.
std::string normalize_zip(std::string_view value);

// Exactly five decimal digits (any script) and nothing else.
bool is_five_digit_zip(std::string_view text);
// The first run of five consecutive decimal digits, if any.
std::optional<std::string_view> find_five_digit_run(std::string_view text);

}  // namespace ledgerloom
