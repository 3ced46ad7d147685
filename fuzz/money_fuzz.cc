// Amount texts: parse_money gives an amount or its one Error; what it gives survives being written
// out and read back, rounds to cents, and computes with a second amount without a crash.
//
// Input: the first amount, optionally a line break and a second amount.
#include <cmath>
#include <cstddef>
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::TwoLines input = fuzz::split_first_line(data, size);
  try {
    const Money a = parse_money(input.first);
    check_amount(a);
    if (!input.rest) return 0;
    const Money b = parse_money(*input.rest);
    check_amount(b);
    fuzz::require((a < b) == (b > a) && (a == b) == (b == a), "comparison is antisymmetric");
    check_amount(a + b);
    check_amount(a - b);
    check_amount(a * b);
    if (!b.is_zero()) check_amount(a / b);
    check_amount(-a);
  } catch (const Error&) {
  }
  return 0;
}
