// Calendar dates in cells: spreadsheet serial day numbers and the written forms a report accepts.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace ledgerloom {

// A spreadsheet serial day number in a cleaned text: one or more decimal digits (any script),
// optionally "." and one or more digits, and nothing else. Days count from 1899-12-30; only
// 25569 (1970-01-01) to 73050 (2099-12-31) are dates, the bounds compared with the fraction
// (73050.5 is too late). The fraction, a time of day, is dropped. Otherwise absent.
std::optional<std::chrono::year_month_day> parse_excel_date_serial(std::string_view text);

// The calendar date a cell holds, or absent (never an error). After cleaning: a serial day
// number; else the first of these forms that covers the text (Y four digits, y two digits with
// 69-99 for 1969-1999 and 00-68 for 2000-2068, m and d one or two digits, d also as a space and
// one digit, month names in English in any letter case, every space one or more white-space
// characters):
//   Y-m-d and Y/m/d, each on the first word only (so a time after it is ignored);
//   m/d/Y, m/d/y, m-d-Y, m-d-y, "Jan 5, 2024", "January 5, 2024" on the whole text;
// else, with every "Z" read as "+00:00", an ISO 8601 date and time:
//   YYYY-MM-DD[<any one character>HH[:MM[:SS[.fff|.ffffff]]][(+|-)HH:MM[:SS[.ffffff]]]].
// Digits are decimal digits of any script. A form that names no real calendar date (2023-02-29)
// does not match.
std::optional<std::chrono::year_month_day> parse_date_value(std::string_view value);

}  // namespace ledgerloom
