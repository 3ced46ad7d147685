// Single-byte encodings that workbook parts may be declared in besides UTF-8 and UTF-16:
// windows-1252 and the ISO-8859 family, which the XML reader decodes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ledgerloom {

// The code points of the bytes 0x80 to 0xFF (bytes below are ASCII); 0 for a byte the encoding
// leaves undefined.
using HighByteTable = std::array<std::uint16_t, 128>;

// The table of the encoding an XML declaration names, or null when it names none of these. Names
// compare without letter case: "windows-1252" (also "cp1252"), "ISO-8859-n" for n from 1 to 16
// but 12 (also written "ISO_8859-n" or "ISO8859-n"). Other aliases ("latin1") stay unknown.
const HighByteTable* single_byte_encoding(std::string_view name);

}  // namespace ledgerloom
