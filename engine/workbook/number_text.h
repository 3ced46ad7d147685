// The text of a number as a worksheet cell stores it.
#pragma once

#include <cstdint>
#include <string>

namespace ledgerloom {

// Longest text either function appends ("-1.7976931348623157e+308" has 24 characters).
inline constexpr std::size_t MAX_NUMBER_TEXT_LENGTH = 24;

// Plain decimal digits, with a leading "-" when negative.
void append_number_text(std::string& out, std::int64_t value);

// The shortest decimal text that reads back as the same double. Whole values keep a ".0"
// (100.0, -0.0); magnitudes from 0.0001 up to but excluding 1e16 are written plainly, all others
// in exponent form with a sign and at least two exponent digits (1e+16, 1.5e-05, 5e-324).
// Infinities and NaN, which no amount produces, are written "inf", "-inf" and "nan".
void append_number_text(std::string& out, double value);

// The same texts written at `out`, which has room for MAX_NUMBER_TEXT_LENGTH bytes; each returns
// the end of what it wrote.
char* put_number_text(char* out, std::int64_t value);
char* put_number_text(char* out, double value);

std::string number_text(std::int64_t value);
std::string number_text(double value);

}  // namespace ledgerloom
