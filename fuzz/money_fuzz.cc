// Amount texts: parse_money gives an amount or its one Error; what it gives survives being written
// out and read back, rounds to cents to a finite number, and computes with a second amount without
// a crash, sums and differences staying finite. A number cell's text in exponent form, written
// plainly, is an exact decimal within its bound that the amount reader takes as it is.
//
// Input: the first amount, optionally a line break and a second amount.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/base/error.h"
#include "engine/base/money.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace ledgerloom;

void check_amount(const Money& amount) {
  const auto back = Money::from_decimal_text(amount.to_plain_string());
  fuzz::require(back.has_value(), "plain text of an amount reads back");
  fuzz::require(*back == amount, "plain text of an amount reads back as the same amount");
  (void)amount.to_string();
  const Money cents = amount.quantize(2, Rounding::half_away_from_zero);
  fuzz::require((cents - amount).abs() <= *Money::from_decimal_text("0.005"),
                "cents are within half a cent");
  const double number = money_to_number(amount);
  fuzz::require(!std::isnan(number), "an amount is a number");
}

// An amount read from a cell, and what totals built from it write: never infinite.
void check_finite(const Money& amount) {
  fuzz::require(std::isfinite(money_to_number(amount)), "an amount is finite");
}

void check_plain_number(std::string_view stored) {
  const std::optional<std::string> plain = plain_number_text(stored);
  if (!plain) return;
  fuzz::require(plain->size() <= MAX_PLAIN_NUMBER_CHARACTERS, "a plain number stays in its bound");
  const auto exact = Money::from_decimal_text(*plain);
  fuzz::require(exact.has_value(), "a plain number is a decimal");
  fuzz::require(plain_number_text(*plain) == std::nullopt, "a plain number has no exponent");
  try {
    fuzz::require(parse_money(*plain) == *exact, "the amount reader takes a plain number as it is");
  } catch (const Error&) {
    // Only an integer part longer than sums hold is refused.
    const std::string_view digits = std::string_view(*plain).substr(plain->starts_with('-'));
    const std::size_t point = std::min(digits.find('.'), digits.size());
    const std::size_t first = digits.find_first_not_of('0');
    fuzz::require(first < point && point - first > MAX_AMOUNT_INTEGER_DIGITS,
                  "only an over-long plain number is no amount");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::TwoLines input = fuzz::split_first_line(data, size);
  check_plain_number(input.first);
  try {
    const Money a = parse_money(input.first);
    check_amount(a);
    check_finite(a);
    if (!input.rest) return 0;
    const Money b = parse_money(*input.rest);
    check_amount(b);
    check_finite(b);
    fuzz::require((a < b) == (b > a) && (a == b) == (b == a), "comparison is antisymmetric");
    check_amount(a + b);
    check_amount(a - b);
    check_finite(a + b);
    check_finite(a - b);
    check_amount(a * b);
    if (!b.is_zero()) check_amount(a / b);
    check_amount(-a);
  } catch (const Error&) {
  }
  return 0;
}
