/*
 * Checks the name tables against expat: each character, as UTF-8, is put first and then second in
 * the name of a one-element document, and expat's verdict must match the table's.
 */
#include "engine/tables/xml_name_chars.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace ledgerloom {
namespace {

// Handles U+0080 to U+FFFF only, in two or three bytes: U+00E9 gives 0xC3 0xA9.
std::string utf8(std::uint32_t c) {
  std::string out;
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (c & 0x3F));
  return out;
}

bool expat_accepts(XML_Parser parser, const std::string& document) {
  // A parser that has finished or failed takes no further document until it is reset.
  XML_ParserReset(parser, nullptr);
  return XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
}

// The tables are the reference parser's own rule, character for character.
TEST(XmlNameChars, AgreeWithTheReferenceParserOnEveryCharacterOfThePlane) {
  XML_Parser parser = XML_ParserCreateNS(nullptr, '\x1F');
  int differences = 0;
  for (std::uint32_t c = 0x80; c <= 0xFFFF && differences < 10; ++c) {
    // Surrogates have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string character = utf8(c);
    const bool start = expat_accepts(parser, "<" + character + "/>");
    // The leading 'a' is a valid start, so only the second character decides.
    const bool name = expat_accepts(parser, "<a" + character + "/>");
    if (start != is_xml_name_start(c) || name != is_xml_name_char(c)) {
      ++differences;
      ADD_FAILURE() << "U+" << std::hex << c << ": start " << start << ", name " << name;
    }
  }
  XML_ParserFree(parser);
  // Beyond what utf8() can encode, so the tables are asked directly.
  EXPECT_FALSE(is_xml_name_start(0x10000));
  EXPECT_FALSE(is_xml_name_char(0x10000));
}

}  // namespace
}  // namespace ledgerloom
