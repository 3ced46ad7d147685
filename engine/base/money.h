// Exact decimal amounts and shares: 28 significant digits, like a decimal context of precision 28.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ledgerloom {

enum class Rounding { half_even, half_away_from_zero };

// A decimal number held exactly as written (sign, coefficient, exponent; negative zero kept).
// Arithmetic results are rounded to 28 significant digits, halves to even, exactly as a decimal
// context of precision 28 does, including its exponent range: results below 1E-999999 lose digits
// as subnormals, and a result above 9.99E+999999 raises "An amount is too large to compute with."
// Parsing is exact whatever the length. Amounts that fit a machine integer take a fast path;
// longer ones stay exact.
class Money {
 public:
  Money();  // 0

  static Money from_integer(std::int64_t value);
  // Reads an optional "-", then digits with at most one "." (at least one digit): "12", "-.5",
  // "12.". Anything else: absent. Exact, no rounding.
  static std::optional<Money> from_decimal_text(std::string_view text);

  bool is_zero() const;
  // Strictly below zero; negative zero is not.
  bool is_negative() const;

  Money operator-() const;  // rounded to 28 digits
  Money abs() const;        // rounded to 28 digits
  friend Money operator+(const Money& a, const Money& b);
  friend Money operator-(const Money& a, const Money& b);
  friend Money operator*(const Money& a, const Money& b);
  // Raises "An amount was divided by zero." when b is zero (callers test for zero first).
  friend Money operator/(const Money& a, const Money& b);
  // The same as `*this = *this + other`, in place.
  Money& operator+=(const Money& other);
  Money& operator-=(const Money& other);

  // Numeric comparison: 1.50 == 1.5 and -0 == 0.
  friend std::strong_ordering operator<=>(const Money& a, const Money& b);
  friend bool operator==(const Money& a, const Money& b);

  // Exactly `places` decimal places with the given rounding (exact, not limited to 28 digits).
  Money quantize(int places, Rounding rounding) const;

  // Plain notation with the digits the value holds: "12.50", "-0.00", "1000", "0.0001".
  std::string to_plain_string() const;
  // The same text as a decimal context writes it (scientific form for small or large exponents).
  std::string to_string() const;
  // Nearest double.
  double to_double() const;

 private:
  // Every coefficient below 10^38 lives in `small_`: all rounded results (28 digits) and every
  // realistic amount, so arithmetic on them allocates nothing. Longer parsed values keep their
  // significant decimal digits in `digits_` (then `small_` is 0).
  __extension__ typedef unsigned __int128 Coefficient;
  friend struct MoneyAccess;  // the arithmetic in money.cc

  bool negative_ = false;
  std::int32_t exponent_ = 0;
  Coefficient small_ = 0;
  std::string digits_;
};

using Share = Money;

// A sum of amounts from zero that can be added up in parts, on several threads, and the parts
// joined in order. While `exact()` holds no addition in any grouping rounded, so `value()` is
// what adding every amount in turn to zero gives, digit for digit; when it does not, that sum
// must be made in turn instead (a sum with over 28 digits between its largest and smallest
// amount, rare in money). A sum of amounts `parse_money` reads never raises (their integer
// parts are too short to reach the context's limits); other amounts may raise in a part where
// adding them in turn would not.
class MoneySum {
 public:
  void add(const Money& amount);
  // Adds the amounts of a sum that follow this one's.
  void join(const MoneySum& later);
  const Money& value() const { return value_; }
  bool exact() const;

 private:
  static constexpr std::int32_t NO_DIGIT = INT32_MIN;

  Money value_;
  std::uint64_t terms_ = 0;
  // Of the terms and of the zero the sum starts from; the leading digit's position saturates at
  // the type's largest value, which only makes the sum less likely to count as exact.
  std::int32_t lowest_exponent_ = 0;
  std::int32_t highest_digit_ = NO_DIGIT;  // position of the largest term's leading digit
};

// An amount's integer part may have at most this many significant digits: what sums hold exactly.
inline constexpr std::size_t MAX_AMOUNT_INTEGER_DIGITS = 28;

// An amount from a cell: parentheses for negative, a minus sign (U+2212) read as "-", every other
// character than 0-9, "." and "-" dropped, "", ".", "-" and "-." as 0. Raises "Could not parse
// amount: '{value}'" for what is then no decimal, for a number in exponent form ("1.5E+2", whose
// "E" would otherwise vanish), and for an integer part of more than MAX_AMOUNT_INTEGER_DIGITS
// significant digits.
Money parse_money(std::string_view value);

// A numeric cell's value as a workbook file stores it in exponent form (an optional sign, digits
// with at most one ".", "e" or "E", an optionally signed exponent; white space around it), written
// in plain decimal notation, exactly: "1.5E+2" gives "150", "2.8421709430404007E-14" gives
// "0.000000000000028421709430404007", "-0E+0" gives "-0". Absent for any other text, and when the
// plain text would be longer than MAX_PLAIN_NUMBER_CHARACTERS: such a number is no amount (its
// integer part is far too long, or it lies below 1E-60 where a formula's leftovers never do), and
// its plain text would cost many times the bytes of the cell that holds it.
inline constexpr std::size_t MAX_PLAIN_NUMBER_CHARACTERS = 80;
std::optional<std::string> plain_number_text(std::string_view stored);

// The amount rounded to cents, halves away from zero, as the nearest double.
double money_to_number(const Money& amount);
double money_to_number(std::string_view value);

}  // namespace ledgerloom
