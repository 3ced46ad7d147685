/*
 * Turns whole and fractional numbers into text at the end of a given string. A double is first
 * written in scientific form, split into bare digits and an exponent, then laid out plainly or
 * with an exponent. The number_text functions wrap the appending ones for callers that want a new
 * string.
 */
#include "engine/workbook/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace ledgerloom {

void append_number_text(std::string& out, std::int64_t value) {
  char buffer[MAX_NUMBER_TEXT_LENGTH];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_number_text(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest round-trip digits come from the scientific form "d.ddde±xx"; the layout is
  // chosen here.
  char buffer[MAX_NUMBER_TEXT_LENGTH + 8];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, std::abs(value), std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');

  // The shortest form of a double has at most 17 significant digits, so 20 places are enough.
  char digits[20];
  std::size_t digit_count = 0;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits[digit_count++] = c;
  }
  int exponent = 0;
  // std::from_chars does not accept a leading plus sign, so it is stepped over; a minus sign is
  // read with the number.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  const std::string_view mantissa(digits, digit_count);

  // The sign bit is asked for because -0.0 does not compare less than zero.
  if (std::signbit(value)) out.push_back('-');
  if (exponent < -4 || exponent >= 16) {
    out.push_back(mantissa[0]);
    if (digit_count > 1) {
      out.push_back('.');
      out.append(mantissa.substr(1));
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out.push_back('0');
    append_number_text(out, static_cast<std::int64_t>(magnitude));
    return;
  }
  // Digits before the decimal point: exponent + 1 (zero or negative means a leading "0.").
  const int point = exponent + 1;
  // 0.00012345 has point -3, so three zeros follow "0."; 100.0 has one digit and point 3, so two
  // zeros follow the 1; 1234.56 has point 4 and splits into 1234 and 56.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(mantissa);
  } else if (static_cast<std::size_t>(point) >= digit_count) {
    out.append(mantissa);
    out.append(static_cast<std::size_t>(point) - digit_count, '0');
    out += ".0";
  } else {
    out.append(mantissa.substr(0, static_cast<std::size_t>(point)));
    out.push_back('.');
    out.append(mantissa.substr(static_cast<std::size_t>(point)));
  }
}

std::string number_text(std::int64_t value) {
  std::string out;
  append_number_text(out, value);
  return out;
}

std::string number_text(double value) {
  std::string out;
  append_number_text(out, value);
  return out;
}

}  // namespace ledgerloom
