/*
 * Pins the exact text that number_text and append_number_text give for whole numbers and doubles.
 * Tables of literals cover signs, limits, non-finite values and the switch between plain and
 * exponent form. A sweep of cent amounts is then compared with std::to_chars as an independent
 * reference, and a last case checks appending.
 */
#include "engine/workbook/number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ledgerloom {
namespace {

TEST(NumberText, WholeNumbersArePlainDigits) {
  EXPECT_EQ(number_text(std::int64_t{0}), "0");
  EXPECT_EQ(number_text(std::int64_t{42}), "42");
  EXPECT_EQ(number_text(std::int64_t{-7}), "-7");
  // The magnitude of this value does not fit in int64_t, so a conversion that negated first would
  // overflow.
  EXPECT_EQ(number_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(NumberText, DoublesAreTheShortestTextThatReadsBackTheSame) {
  // Neighbours sit on both sides of each switch of form: 0.0001 is plain and 1e-05 is not, while
  // 9999999999999998.0 is the last double below 1e16. Comparing texts also lets NaN be checked,
  // which never equals itself.
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1234.56, "1234.56"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e-05, "1e-05"},
      {1.5e-05, "1.5e-05"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {-1e16, "-1e+16"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {1e22, "1e+22"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) {
    const std::string text = number_text(c.value);
    EXPECT_EQ(text, c.expected);
    EXPECT_LE(text.size(), MAX_NUMBER_TEXT_LENGTH);
  }
}

// Amounts of whole cents, from a cent to the largest a report could sum, against the shortest
// fixed-point text of the standard library (with ".0" on whole values).
TEST(NumberText, CentAmountsAreTheShortestTextThatReadsBackTheSame) {
  const auto fixed_shortest = [](double value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, end.ptr);
    // std::to_chars writes 1.0 as "1".
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  };
  std::vector<std::int64_t> cents = {1,      5,       10,         29,          99,
                                     100,    101,     110,        999,         1005,
                                     123456, 9999999, 4503599627, 99999999999, 999999999999999};
  // The fixed start makes each run draw the same amounts.
  std::uint64_t state = 99;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The bound cycles from 2 up to 2^50, so small amounts come up as often as huge ones; a plain
    // modulo by 2^50 would hardly ever give a few cents.
    cents.push_back(static_cast<std::int64_t>((state >> 11) % (std::uint64_t{1} << (i % 50 + 1))));
  }
  for (const std::int64_t c : cents) {
    for (const double value : {static_cast<double>(c) / 100, -static_cast<double>(c) / 100}) {
      if (value == 0) continue;
      ASSERT_EQ(number_text(value), fixed_shortest(value)) << c << " cents";
    }
  }
  // Near a cent but not one: the general form.
  EXPECT_EQ(number_text(0.015), "0.015");
  EXPECT_EQ(number_text(12.345), "12.345");
  // One step above 0.29, so rounding to the nearest cent would lose the difference.
  EXPECT_EQ(number_text(std::nextafter(0.29, 1.0)), "0.29000000000000004");
}

TEST(NumberText, AppendsToWhatIsThere) {
  std::string out = "x=";
  append_number_text(out, 2.0);
  append_number_text(out, std::int64_t{3});
  EXPECT_EQ(out, "x=2.03");
}

}  // namespace
}  // namespace ledgerloom
