#include "engine/base/dates.h"

#include <array>
#include <string>

#include "engine/base/normalize.h"
#include "engine/base/unicode_text.h"

namespace ledgerloom {
namespace {

using std::chrono::year_month_day;

// The value of a decimal digit of any script, or -1. Unicode keeps the decimal digits of a script
// in runs of ten from 0 to 9, and adjacent runs (as in the mathematical digits) start at a
// multiple of ten from the start of the whole run, so the start of the run gives the value.
int digit_value(char32_t cp) {
  if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
  if (cp < 0x80 || !is_decimal_digit(cp)) return -1;
  char32_t start = cp;
  while (start > 0 && is_decimal_digit(start - 1)) --start;
  return static_cast<int>((cp - start) % 10);
}

// A position in a text being matched against a date form.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;
};

bool at_end(const Cursor& c) { return c.pos == c.text.size(); }

bool take(Cursor& c, char32_t expected) {
  if (at_end(c)) return false;
  std::size_t pos = c.pos;
  if (next_code_point(c.text, pos) != expected) return false;
  c.pos = pos;
  return true;
}

// Reads one digit; its value, or -1 (nothing read).
int take_digit(Cursor& c) {
  if (at_end(c)) return -1;
  std::size_t pos = c.pos;
  const int value = digit_value(next_code_point(c.text, pos));
  if (value >= 0) c.pos = pos;
  return value;
}

// Exactly `count` digits; their number, or -1.
int take_digits(Cursor& c, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const int digit = take_digit(c);
    if (digit < 0) return -1;
    value = value * 10 + digit;
  }
  return value;
}

// One or two digits; their number, or -1.
int take_one_or_two_digits(Cursor& c) {
  const int first = take_digit(c);
  if (first < 0) return -1;
  const int second = take_digit(c);
  return second < 0 ? first : first * 10 + second;
}

int take_month(Cursor& c) {
  const int month = take_one_or_two_digits(c);
  return month >= 1 && month <= 12 ? month : -1;
}

// One or two digits, or a space and one digit ("Jan  5" as calendars print it).
int take_day(Cursor& c) {
  Cursor probe = c;
  if (take(probe, U' ')) {
    const int digit = take_digit(probe);
    if (digit >= 1) {
      c = probe;
      return digit;
    }
  }
  const int day = take_one_or_two_digits(c);
  return day >= 1 && day <= 31 ? day : -1;
}

int take_four_digit_year(Cursor& c) { return take_digits(c, 4); }

int take_two_digit_year(Cursor& c) {
  const int year = take_digits(c, 2);
  if (year < 0) return -1;
  return year >= 69 ? 1900 + year : 2000 + year;
}

bool take_white_space_run(Cursor& c) {
  bool any = false;
  while (!at_end(c)) {
    std::size_t pos = c.pos;
    if (!is_white_space(next_code_point(c.text, pos))) break;
    c.pos = pos;
    any = true;
  }
  return any;
}

// A month name from `names` in any letter case; its number, or -1.
int take_month_name(Cursor& c, const std::array<std::string_view, 12>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    Cursor probe = c;
    std::string lowered;
    while (lowered.size() < names[i].size() && !at_end(probe)) {
      append_lower(lowered, next_code_point(probe.text, probe.pos));
    }
    if (lowered == names[i]) {
      c = probe;
      return static_cast<int>(i) + 1;
    }
  }
  return -1;
}

constexpr std::array<std::string_view, 12> MONTH_ABBREVIATIONS = {
    "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 12> MONTH_NAMES = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

// A real calendar date from year 1 on, or absent.
std::optional<year_month_day> calendar_date(int year, int month, int day) {
  if (year < 1 || month < 0 || day < 0) return std::nullopt;
  const year_month_day date{std::chrono::year{year},
                            std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<year_month_day> complete(const Cursor& c, int year, int month, int day) {
  if (!at_end(c)) return std::nullopt;
  return calendar_date(year, month, day);
}

// Y-m-d or Y/m/d.
std::optional<year_month_day> match_year_first(std::string_view text, char32_t separator) {
  Cursor c{text};
  const int year = take_four_digit_year(c);
  if (year < 0 || !take(c, separator)) return std::nullopt;
  const int month = take_month(c);
  if (month < 0 || !take(c, separator)) return std::nullopt;
  const int day = take_day(c);
  return complete(c, year, month, day);
}

// m/d/Y, m/d/y, m-d-Y or m-d-y.
std::optional<year_month_day> match_month_first(std::string_view text, char32_t separator,
                                                bool four_digit_year) {
  Cursor c{text};
  const int month = take_month(c);
  if (month < 0 || !take(c, separator)) return std::nullopt;
  const int day = take_day(c);
  if (day < 0 || !take(c, separator)) return std::nullopt;
  const int year = four_digit_year ? take_four_digit_year(c) : take_two_digit_year(c);
  return complete(c, year, month, day);
}

// "Jan 5, 2024" or "January 5, 2024".
std::optional<year_month_day> match_month_name(std::string_view text,
                                               const std::array<std::string_view, 12>& names) {
  Cursor c{text};
  const int month = take_month_name(c, names);
  if (month < 0 || !take_white_space_run(c)) return std::nullopt;
  const int day = take_day(c);
  if (day < 0 || !take(c, U',') || !take_white_space_run(c)) return std::nullopt;
  const int year = take_four_digit_year(c);
  return complete(c, year, month, day);
}

// Minutes, then optionally ":" and seconds, each two digits below 60.
bool take_minutes_and_seconds(Cursor& c, bool& has_seconds) {
  const int minutes = take_digits(c, 2);
  if (minutes < 0 || minutes > 59) return false;
  has_seconds = take(c, U':');
  if (!has_seconds) return true;
  const int seconds = take_digits(c, 2);
  return seconds >= 0 && seconds <= 59;
}

// HH[:MM[:SS[.fff|.ffffff]]], a time of day.
bool take_clock_time(Cursor& c) {
  const int hours = take_digits(c, 2);
  if (hours < 0 || hours > 23) return false;
  if (!take(c, U':')) return true;
  bool has_seconds = false;
  if (!take_minutes_and_seconds(c, has_seconds)) return false;
  if (!has_seconds || !take(c, U'.')) return true;  // a fraction only after seconds
  int digits = 0;
  while (take_digit(c) >= 0) ++digits;
  return digits == 3 || digits == 6;
}

// (+|-)HH:MM[:SS[.ffffff]], the offset from UTC, below a day.
bool take_utc_offset(Cursor& c) {
  if (!take(c, U'+') && !take(c, U'-')) return false;
  const int hours = take_digits(c, 2);
  if (hours < 0 || hours > 23 || !take(c, U':')) return false;
  bool has_seconds = false;
  if (!take_minutes_and_seconds(c, has_seconds)) return false;
  if (!has_seconds || !take(c, U'.')) return true;
  return take_digits(c, 6) >= 0;
}

// The ISO 8601 form, "Z" already read as "+00:00".
std::optional<year_month_day> match_iso_date_time(std::string_view text) {
  Cursor c{text};
  const int year = take_four_digit_year(c);
  if (year < 0 || !take(c, U'-')) return std::nullopt;
  const int month = take_digits(c, 2);
  if (month < 0 || !take(c, U'-')) return std::nullopt;
  const int day = take_digits(c, 2);
  if (day < 0) return std::nullopt;
  if (!at_end(c)) {
    next_code_point(c.text, c.pos);  // the separator, whatever it is
    // The time ends where a "+" or "-" starts the offset.
    const std::size_t offset_at = c.text.find_first_of("+-", c.pos);
    Cursor time{c.text.substr(0, offset_at), c.pos};
    if (!take_clock_time(time) || !at_end(time)) return std::nullopt;
    if (offset_at != std::string_view::npos) {
      Cursor offset{c.text, offset_at};
      if (!take_utc_offset(offset) || !at_end(offset)) return std::nullopt;
    }
  }
  return calendar_date(year, month, day);
}

std::string_view first_word(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (is_white_space(next_code_point(text, pos))) return text.substr(0, start);
  }
  return text;
}

}  // namespace

std::optional<year_month_day> parse_excel_date_serial(std::string_view text) {
  constexpr long FIRST_SERIAL = 25569;  // 1970-01-01
  constexpr long LAST_SERIAL = 73050;   // 2099-12-31
  Cursor c{text};
  long whole = 0;
  int whole_digits = 0;
  for (int digit; (digit = take_digit(c)) >= 0; ++whole_digits) {
    // Far beyond the last serial: keep counting digits but stop growing the number.
    if (whole <= LAST_SERIAL) whole = whole * 10 + digit;
  }
  if (whole_digits == 0) return std::nullopt;
  bool fraction = false;
  if (take(c, U'.')) {
    int fraction_digits = 0;
    for (int digit; (digit = take_digit(c)) >= 0; ++fraction_digits) fraction |= digit != 0;
    if (fraction_digits == 0) return std::nullopt;
  }
  if (!at_end(c)) return std::nullopt;
  if (whole < FIRST_SERIAL || whole > LAST_SERIAL || (whole == LAST_SERIAL && fraction)) {
    return std::nullopt;
  }
  constexpr std::chrono::sys_days EPOCH{std::chrono::year{1899} / 12 / 30};
  return year_month_day{EPOCH + std::chrono::days{whole}};
}

std::optional<year_month_day> parse_date_value(std::string_view value) {
  const std::string text = clean_cell(value);
  if (text.empty()) return std::nullopt;
  if (auto date = parse_excel_date_serial(text)) return date;

  const std::string_view word = first_word(text);
  if (auto date = match_year_first(word, U'-')) return date;
  if (auto date = match_month_first(text, U'/', true)) return date;
  if (auto date = match_month_first(text, U'/', false)) return date;
  if (auto date = match_month_first(text, U'-', true)) return date;
  if (auto date = match_month_first(text, U'-', false)) return date;
  if (auto date = match_year_first(word, U'/')) return date;
  if (auto date = match_month_name(text, MONTH_ABBREVIATIONS)) return date;
  if (auto date = match_month_name(text, MONTH_NAMES)) return date;

  std::string iso;
  iso.reserve(text.size() + 8);
  for (const char ch : text) {
    if (ch == 'Z') {
      iso += "+00:00";
    } else {
      iso += ch;
    }
  }
  return match_iso_date_time(iso);
}

}  // namespace ledgerloom
