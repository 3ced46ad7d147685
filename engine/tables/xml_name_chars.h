// Which characters beyond ASCII may start or continue an XML name.
//
// These are the name characters of XML 1.0 as its first editions define them (letters, digits,
// combining marks and extenders of the Basic Multilingual Plane), the rule the reference parser
// keeps; no character beyond that plane is a name character.
#pragma once

#include <cstdint>

namespace ledgerloom {

// For code points from U+0080 up; false for every code point beyond U+FFFF.
bool is_xml_name_start(std::uint32_t code_point);
bool is_xml_name_char(std::uint32_t code_point);

}  // namespace ledgerloom
