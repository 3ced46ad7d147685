/*
 * Checks the two date parsers against tables that pair an input text with the date expected from
 * it. Each test walks its table, passes the input to one parser and has show turn the result into
 * text, so a found date and an absent one are compared the same way. The first table covers serial
 * day numbers alone; the other two go through parse_date_value, first its written forms, then its
 * ISO fallback. The tests share no state.
 */
#include "engine/base/dates.h"

#include <gtest/gtest.h>

#include <string>

namespace ledgerloom {
namespace {

// "" for absent, else YYYY-MM-DD.
std::string show(const std::optional<std::chrono::year_month_day>& date) {
  // No date prints as an empty string, so "" in a table can only mean absent.
  if (!date) return "";
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date->year()),
                static_cast<unsigned>(date->month()), static_cast<unsigned>(date->day()));
  return text;
}

struct Case {
  std::string input;
  std::string expected;  // "" for absent
};

TEST(ExcelDateSerial, CountsDaysFrom1899December30Within1970To2099) {
  // The limits are tried from both sides: 25568.99 fails because its whole part is below 25569,
  // while 73050.0 passes because a fraction of zeros counts as none. The 29-digit row ends in
  // 45292, so it would show a number that overflowed or kept only its last digits.
  const Case cases[] = {
      {"45292", "2024-01-01"},
      {"45292.75", "2024-01-01"},  // the time of day is dropped
      {"25569", "1970-01-01"},
      {"25568.99", ""},
      {"25568", ""},
      {"73050", "2099-12-31"},
      {"73050.0", "2099-12-31"},
      {"73050.5", ""},  // compared with its fraction
      {"73051", ""},
      {"0045292", "2024-01-01"},
      {"99999999999999999999999945292", ""},
      {"\u0664\u0665\u0662\u0669\u0662", "2024-01-01"},  // Arabic-Indic 45292
      {"45292.", ""},
      {".5", ""},
      {"+45292", ""},
      {"-45292", ""},
      {"4.5292E4", ""},
      {"45 292", ""},
      {"", ""},
  };
  // The input is streamed into the message because all rows share this one line; a failed
  // EXPECT_EQ lets the remaining rows run.
  for (const auto& c : cases)
    EXPECT_EQ(show(parse_excel_date_serial(c.input)), c.expected) << c.input;
}

TEST(DateValue, TriesTheWrittenFormsInOrder) {
  // Several rows fail only because a form must cover the whole text: 1/1/20245 leaves "5" after a
  // four-digit year and "245" after a two-digit one. "Sept 5, 2024" matches "sep", then finds "t"
  // where white space must follow.
  const Case cases[] = {
      {"2024-01-15", "2024-01-15"},
      {"2024-01-15 10:30:00", "2024-01-15"},  // first word
      {"2024-1-5", "2024-01-05"},
      {"1/5/24", "2024-01-05"},  // four-digit year fails, two-digit year reads it
      {"12/11/2024", "2024-12-11"},
      {"15/01/2024", ""},
      {"1/5/2024 10:30", ""},  // no form covers the time, and it is no ISO text
      {"01-15-2024", "2024-01-15"},
      {"1-15-69", "1969-01-15"},
      {"1-15-68", "2068-01-15"},
      {"12/31/99", "1999-12-31"},
      {"1/1/00", "2000-01-01"},
      {"2024/01/15", "2024-01-15"},
      {"2024/1/15 anything", "2024-01-15"},
      {"1/ 5/2024", "2024-01-05"},  // a day as one space and one digit
      {"1/  5/2024", ""},
      {"Jan 5, 2024", "2024-01-05"},
      {"jan 05, 2024", "2024-01-05"},
      {"JAN\t 5,\u30002024", "2024-01-05"},  // white-space runs of any kind
      {"January 5, 2024", "2024-01-05"},
      {"SEPTEMBER 30, 2024", "2024-09-30"},
      {"Sep 30, 2024", "2024-09-30"},
      {"Sept 5, 2024", ""},
      {"June 5, 2024", "2024-06-05"},
      {"May 5, 2024", "2024-05-05"},
      {"Jan 5 2024", ""},
      {"Jan 5,2024", ""},
      {"Jan 32, 2024", ""},
      {"\u00A0 3/4/2024 \u00A0", "2024-03-04"},  // cleaned first
      {"2023-02-29", ""},
      {"2024-02-29", "2024-02-29"},
      {"02/30/2024", ""},
      {"0000-01-01", ""},  // no year 0
      {"13/1/2024", ""},
      {"0/1/2024", ""},
      {"1/0/2024", ""},
      {"001/1/2024", ""},
      {"1/1/20245", ""},
      {"\uFF11/\uFF15/\uFF12\uFF14", "2024-01-05"},  // full-width digits
      {"\U0001D7CF/\U0001D7D7/2024", "2024-01-09"},  // mathematical bold 1 and 9
      {"", ""},
      {"N/A", ""},
      {"45292", "2024-01-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(parse_date_value(c.input)), c.expected) << c.input;
}

TEST(DateValue, FallsBackToIsoDateAndTime) {
  // A "T" joins date and time into one word, so the year-first form cannot drop the time and the
  // ISO reader must accept all of it. That reader wants two-digit months, which is why
  // 2024-1-15T10:30:00Z is absent although 2024-1-5 is read above.
  const Case cases[] = {
      {"2024-01-15T10:30:00Z", "2024-01-15"},
      {"2024-01-15T10:30:00+05:30", "2024-01-15"},
      {"2024-01-15T10:30:00-08:00", "2024-01-15"},
      {"2024-01-15T10:30:00.123Z", "2024-01-15"},
      {"2024-01-15T10:30:00.123456+01:00:30.000001", "2024-01-15"},
      {"2024-01-15T10", "2024-01-15"},
      {"2024-01-15T10:30", "2024-01-15"},
      {"2024-01-15Z", "2024-01-15"},  // reads as 2024-01-15+00:00, a time of 00:00
      {"2024-01-15_23:59:59", "2024-01-15"},
      {"2024-01-15T10:30:00.1234Z", ""},
      {"2024-01-15T10.5", ""},
      {"2024-01-15T24:00", ""},
      {"2024-01-15T10:60", ""},
      {"2024-01-15T", ""},
      {"2024-01-15T10:30:00+05", ""},
      {"2024-01-15T10:30:00+0530", ""},
      {"2024-01-15T10:30:00z", ""},
      {"2024-02-30T10:30:00Z", ""},
      {"2024-1-15T10:30:00Z", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(show(parse_date_value(c.input)), c.expected) << c.input;
}

}  // namespace
}  // namespace ledgerloom
