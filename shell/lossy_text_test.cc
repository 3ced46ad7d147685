#include "shell/lossy_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ledgerloom::shell {
namespace {

const std::string FFFD = "\xEF\xBF\xBD";

TEST(LossyUtf8Test, ReplacesEachMaximalInvalidSequenceWithOneReplacementCharacter) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"plain ASCII\n", "plain ASCII\n"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + FFFD + "b"},
      {"\x80\x80", FFFD + FFFD},  // stray continuation bytes
      {"\xF0\x9F\x98", FFFD},     // truncated four-byte sequence
      {"\xF0\x9F\x98"
       "x",
       FFFD + "x"},                                     // cut short by the next character
      {"\xE2\x82(", FFFD + "("},                        //
      {"\xC0\x80", FFFD + FFFD},                        // overlong NUL
      {"\xE0\x80\x80", FFFD + FFFD + FFFD},             // overlong three-byte form
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},             // surrogate
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},  // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},         // U+10FFFF itself
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.text) << c.bytes;
}

TEST(PathToStringTest, KeepsValidPathsAndRepairsInvalidBytes) {
  EXPECT_EQ(path_to_string("/home/ana/Kund\xC3\xA9n/list.xlsx"),
            "/home/ana/Kund\xC3\xA9n/list.xlsx");
  EXPECT_EQ(path_to_string("/tmp/r\xE9sum\xE9.csv"), "/tmp/r" + FFFD + "sum" + FFFD + ".csv");
}

TEST(WhiteSpaceTest, CountsOnlyUnicodesWhiteSpaceAsBlank) {
  const struct {
    std::string text;
    bool blank;
  } cases[] = {
      {"", true},
      {" \t\r\n\v\f", true},
      {"\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A",
       true},  // U+0085 U+00A0 U+1680 U+2000 U+200A
      {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
       true},  // U+2028 U+2029 U+202F U+205F U+3000
      {" x ", false},
      {"\x1F", false},          // a unit separator is no white space
      {"\xE2\x80\x8B", false},  // nor is a zero-width space
      {" " + FFFD, false},
  };
  for (const auto& c : cases) EXPECT_EQ(holds_only_white_space(c.text), c.blank) << c.text;
}

}  // namespace
}  // namespace ledgerloom::shell
