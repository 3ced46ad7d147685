/*
 * Checks the exact text of whole numbers and doubles, the length limit for the doubles listed, and
 * that appending keeps what the string already holds.
 */
#include "engine/workbook/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ledgerloom {
namespace {

TEST(NumberText, WholeNumbersArePlainDigits) {
  EXPECT_EQ(number_text(std::int64_t{0}), "0");
  EXPECT_EQ(number_text(std::int64_t{42}), "42");
  EXPECT_EQ(number_text(std::int64_t{-7}), "-7");
  // The smallest value has no positive counterpart in 64 bits, so negating it before writing the
  // digits would overflow.
  EXPECT_EQ(number_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(NumberText, DoublesAreTheShortestTextThatReadsBackTheSame) {
  // The pairs 0.0001 and 1e-05, and 9999999999999998.0 and 1e16, stand on either side of the
  // changes between plain and exponent form.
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
    // The negative of the largest double fills the limit exactly, with 24 characters.
    EXPECT_LE(text.size(), MAX_NUMBER_TEXT_LENGTH);
  }
}

TEST(NumberText, AppendsToWhatIsThere) {
  std::string out = "x=";
  append_number_text(out, 2.0);
  append_number_text(out, std::int64_t{3});
  // The first call adds "2.0" and the second "3", with nothing between them.
  EXPECT_EQ(out, "x=2.03");
}

}  // namespace
}  // namespace ledgerloom
