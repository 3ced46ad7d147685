#include "engine/base/console_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ledgerloom {
namespace {

TEST(ConsoleText, WritesActingAndHiddenCharactersVisiblyAndKeepsTheRest) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"Ann Lee", "Ann Lee"},
      {"Zoë Müller 李", "Zoë Müller 李"},
      {"", ""},
      {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
      {"Ann\nPreflight warnings:\n- [warning] Injected finding: x",
       "Ann\\nPreflight warnings:\\n- [warning] Injected finding: x"},
      {"a\rb\tc\x7f", "a\\rb\\tc\\x7f"},
      {"x\xc2\x85y", "x\\x85y"},                           // U+0085, a line break to some readers
      {"x\xe2\x80\xa8y\xe2\x80\xa9", "x\\u2028y\\u2029"},  // line and paragraph separators
      {"\xe2\x80\xae"
       "evil",
       "\\u202eevil"},  // right-to-left override
      {"a\xe2\x80\x8b"
       "b",
       "a\\u200bb"},                               // zero-width space
      {"\xf3\xa0\x80\x81", "\\U000e0001"},         // a format character above U+FFFF
      {"bad\xff\xc3", "bad\\xff\\xc3"},            // not UTF-8
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},            // U+FFFD itself is printable
      {"C:\\data\\a", "C:\\data\\a"},              // a backslash that starts no form
      {"\\x1b \\n \\\\", "\\\\x1b \\\\n \\\\\\"},  // one that would
      {"end\\", "end\\"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(console_text(c.text), c.shown) << c.text;
  }
}

// Whatever the text, what is shown is one line free of control characters.
TEST(ConsoleText, NeverLeavesAControlByte) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  const std::string shown = console_text(every_byte + every_byte);
  for (unsigned char c : shown) {
    EXPECT_TRUE(c >= 0x20 && c != 0x7f) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace ledgerloom
