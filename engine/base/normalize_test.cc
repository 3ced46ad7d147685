#include "engine/base/normalize.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace ledgerloom {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(CleanCell, ReplacesNonBreakingSpacesAndTrimsUnicodeWhiteSpace) {
  const Case cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0"
       "a\xC2\xA0"
       "b\xC2\xA0",
       "a b"},
      {"\t\r\n a \xE3\x80\x80", "a"},      // ideographic space
      {"\xE2\x80\x83x\xE2\x80\x83", "x"},  // em space
      {"a\tb", "a\tb"},
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},  // zero-width space is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(clean_cell(c.input), c.expected) << c.input;
}

TEST(NormalizeHeader, KeepsOnlyAsciiLettersAndDigitsBetweenSingleSpaces) {
  const Case cases[] = {
      {"Client_ID", "client id"},
      {"client id", "client id"},
      {"Zip/Postal Code", "zip postal code"},
      {"!!--??", ""},
      {"O'Brien & Sons, LLC", "o brien sons llc"},
      {"Jos\xC3\xA9", "jos"},
      {"\xC4\xB0stanbul", "i stanbul"},  // capital I with dot lower-cases to i + combining dot
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin"},  // Kelvin sign lower-cases to k
      {"  A\xC2\xA0\xC2\xA0"
       "B  ",
       "a b"},
      {"ZIP\xEF\xBC\x91", "zip"},  // full-width digit one is no ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_header(c.input), c.expected) << c.input;
}

// ASCII text takes a shorter path; a non-breaking space after it (white space, so it changes
// nothing) sends the same text down the general one.
TEST(NormalizeHeader, AsciiTextGivesWhatTheGeneralPathGives) {
  std::mt19937 random(20261215);
  for (int i = 0; i < 20000; ++i) {
    std::string text(random() % 12, ' ');
    for (char& c : text) c = static_cast<char>(random() % 128);
    EXPECT_EQ(normalize_header(text), normalize_header(text + "\xC2\xA0")) << text;
  }
}

// The same for IDs: the non-breaking space is trimmed away.
TEST(NormalizeId, AsciiTextGivesWhatTheGeneralPathGives) {
  std::mt19937 random(20261231);
  for (int i = 0; i < 20000; ++i) {
    std::string text(random() % 12, ' ');
    for (char& c : text) c = static_cast<char>(random() % 128);
    EXPECT_EQ(normalize_id(text), normalize_id(text + "\xC2\xA0")) << text;
  }
}

TEST(NormalizeId, LowerCasesAndKeepsPunctuation) {
  EXPECT_EQ(normalize_id("AB-12 "), "ab-12");
  EXPECT_EQ(normalize_id(" C 100 "), "c 100");
  EXPECT_EQ(normalize_id("\xC3\x89"
                         "X"),
            "\xC3\xA9"
            "x");
}

TEST(NormalizeZip, TakesTheFirstRunOfFiveDigitsElseTheCleanedText) {
  const Case cases[] = {
      {"97201-1234", "97201"},
      {"OR 97201", "97201"},
      {"972011234", "97201"},
      {"2134", "2134"},
      {"N/A", "N/A"},
      {"", ""},
      {" 1234 56789 ", "56789"},
      // Arabic-Indic digits are decimal digits too.
      {"\xD9\xA9\xD9\xA7\xD9\xA2\xD9\xA0\xD9\xA1", "\xD9\xA9\xD9\xA7\xD9\xA2\xD9\xA0\xD9\xA1"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_zip(c.input), c.expected) << c.input;
}

TEST(FiveDigitZip, IsExactlyFiveDecimalDigits) {
  EXPECT_TRUE(is_five_digit_zip("97201"));
  EXPECT_TRUE(is_five_digit_zip("\xD9\xA9\xD9\xA7\xD9\xA2\xD9\xA0\xD9\xA1"));
  EXPECT_FALSE(is_five_digit_zip("9720"));
  EXPECT_FALSE(is_five_digit_zip("972011"));
  EXPECT_FALSE(is_five_digit_zip(" 97201"));
  EXPECT_FALSE(is_five_digit_zip("97201-1234"));
}

}  // namespace
}  // namespace ledgerloom
