#include "engine/workbook/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

namespace ledgerloom {
namespace {

char* put_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Below this magnitude a unit in the last place of a double is under a hundredth of a cent, so
// of all decimals of at most two places only one lies within its rounding interval.
constexpr double CENTS_LIMIT = 1e13;

// A whole number of cents, nearly every number of a report, written from its cents: that decimal
// is the shortest text that reads back the same, as any shorter one would be another multiple of
// a cent within the interval. Returns nullptr for any other value.
char* put_cents(char* out, double value) {
  const double magnitude = std::abs(value);
  if (!(magnitude >= 0.01 && magnitude < CENTS_LIMIT)) return nullptr;
  const auto cents = static_cast<std::int64_t>(std::llround(magnitude * 100));
  // The quotient of exact operands rounds once, so equality means the value is those cents.
  if (static_cast<double>(cents) / 100 != magnitude) return nullptr;
  if (value < 0) *out++ = '-';
  out = std::to_chars(out, out + MAX_NUMBER_TEXT_LENGTH, cents / 100).ptr;
  *out++ = '.';
  const auto fraction = static_cast<int>(cents % 100);
  *out++ = static_cast<char>('0' + fraction / 10);
  if (fraction % 10 != 0) *out++ = static_cast<char>('0' + fraction % 10);
  return out;
}

}  // namespace

char* put_number_text(char* out, std::int64_t value) {
  return std::to_chars(out, out + MAX_NUMBER_TEXT_LENGTH, value).ptr;
}

char* put_number_text(char* out, double value) {
  if (char* end = put_cents(out, value)) return end;
  if (std::isnan(value)) return put_text(out, "nan");
  if (std::isinf(value)) return put_text(out, value < 0 ? "-inf" : "inf");
  // The shortest round-trip digits come from the scientific form "d.ddde±xx"; the layout is
  // chosen here.
  char buffer[MAX_NUMBER_TEXT_LENGTH + 8];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, std::abs(value), std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');

  char digits[20];
  std::size_t digit_count = 0;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits[digit_count++] = c;
  }
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  const std::string_view mantissa(digits, digit_count);

  if (std::signbit(value)) *out++ = '-';
  if (exponent < -4 || exponent >= 16) {
    *out++ = mantissa[0];
    if (digit_count > 1) {
      *out++ = '.';
      out = put_text(out, mantissa.substr(1));
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) *out++ = '0';
    return put_number_text(out, static_cast<std::int64_t>(magnitude));
  }
  // Digits before the decimal point: exponent + 1 (zero or negative means a leading "0.").
  const int point = exponent + 1;
  if (point <= 0) {
    out = put_text(out, "0.");
    for (int i = point; i < 0; ++i) *out++ = '0';
    return put_text(out, mantissa);
  }
  const auto whole_digits = static_cast<std::size_t>(point);
  if (whole_digits >= digit_count) {
    out = put_text(out, mantissa);
    for (std::size_t i = digit_count; i < whole_digits; ++i) *out++ = '0';
    return put_text(out, ".0");
  }
  out = put_text(out, mantissa.substr(0, whole_digits));
  *out++ = '.';
  return put_text(out, mantissa.substr(whole_digits));
}

void append_number_text(std::string& out, std::int64_t value) {
  char buffer[MAX_NUMBER_TEXT_LENGTH];
  out.append(buffer, put_number_text(buffer, value));
}

void append_number_text(std::string& out, double value) {
  char buffer[MAX_NUMBER_TEXT_LENGTH];
  out.append(buffer, put_number_text(buffer, value));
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
