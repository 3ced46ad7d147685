/*
 * Checks the encoding lookup by itself and then through the shared-strings reader that decodes
 * declared parts. The first test compares names with table pointers, the second compares decoded
 * texts with what Python prints for the same bytes, and the third pins the messages for an
 * undefined byte and an unknown encoding. The second test needs a shell and /usr/bin/python3.
 */
#include "engine/tables/single_byte_encodings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/tables/xlsx_reader.h"
#include "engine/testing/test_support.h"

namespace ledgerloom {
namespace {

using test_support::error_message;
using test_support::text_part;

const HighByteTable* iso_8859(int part) {
  return single_byte_encoding("ISO-8859-" + std::to_string(part));
}

TEST(SingleByteEncoding, KnowsTheNamesADeclarationUsesInAnyLetterCase) {
  const HighByteTable* windows_1252 = single_byte_encoding("windows-1252");
  ASSERT_NE(windows_1252, nullptr);
  EXPECT_EQ((*windows_1252)[0x80 - 0x80], 0x20AC);  // the euro sign
  EXPECT_EQ((*windows_1252)[0x81 - 0x80], 0);       // undefined
  ASSERT_NE(iso_8859(2), nullptr);
  EXPECT_EQ((*iso_8859(2))[0xA3 - 0x80], 0x0141);  // Ł
  const struct {
    const char* name;
    const HighByteTable* table;
  } cases[] = {
      {"WINDOWS-1252", windows_1252},
      {"cp1252", windows_1252},
      {"iso-8859-2", iso_8859(2)},
      {"ISO_8859-15", iso_8859(15)},
      {"iso8859-5", iso_8859(5)},
      {"ISO-8859-16", iso_8859(16)},
      {"ISO-8859-1", iso_8859(1)},
      {"latin1", nullptr},
      {"ISO-8859-12", nullptr},
      {"ISO-8859-17", nullptr},
      {"ISO-8859-02", nullptr},
      {"ISO-8859-", nullptr},
      {"ISO8859", nullptr},
      {"windows-1251", nullptr},
      {"Shift_JIS", nullptr},
      {"UTF-8", nullptr},
      {"", nullptr},
  };
  // Compares pointers, not contents: each accepted spelling must reach the very same table, and a
  // rejected name must give null.
  for (const auto& c : cases) EXPECT_EQ(single_byte_encoding(c.name), c.table) << c.name;
  // The cases above would also pass if both sides were null, so each part is checked here for
  // having a table at all.
  for (int part = 1; part <= 16; ++part) {
    if (part != 12) {
      EXPECT_NE(iso_8859(part), nullptr) << part;
    }
  }
}

// Shared strings declared in each encoding, holding every byte above 0x7F that it defines, read as
// Python's codecs decode those bytes.
TEST(SingleByteEncoding, PartsDeclaredInThemReadAsPythonDecodesThem) {
  const std::vector<std::pair<std::string, std::string>> encodings = [] {
    std::vector<std::pair<std::string, std::string>> out = {{"windows-1252", "cp1252"}};
    for (int part = 1; part <= 16; ++part) {
      if (part != 12) {
        out.emplace_back("ISO-8859-" + std::to_string(part), "iso8859_" + std::to_string(part));
      }
    }
    return out;
  }();
  const test_support::TempFolder folder;
  std::vector<std::string> ours;
  std::string script = "import sys\n";
  for (const auto& [name, codec] : encodings) {
    const HighByteTable* table = single_byte_encoding(name);
    ASSERT_NE(table, nullptr) << name;
    std::string bytes;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      // Bytes the table marks with 0 are left out, since Python's strict decoding would refuse
      // them too: 0x81 in windows-1252, for one.
      if ((*table)[static_cast<std::size_t>(byte - 0x80)] != 0) bytes += static_cast<char>(byte);
    }
    const std::string path = folder.write(codec + ".bin", bytes);
    // One script line per encoding, each ending its output with a newline, so output line i
    // belongs to encoding i. Writing to the raw buffer keeps the interpreter's own output encoding
    // out of the result.
    script += "sys.stdout.buffer.write(open('" + path + "', 'rb').read().decode('" + codec +
              "').encode('utf-8') + b'\\n')\n";
    XmlPart part = text_part("<?xml version=\"1.0\" encoding=\"" + name +
                                 "\"?><sst xmlns=\"http://schemas.openxmlformats.org/"
                                 "spreadsheetml/2006/main\"><si><t>" +
                                 bytes + "</t></si></sst>",
                             "xl/sharedStrings.xml");
    const SharedStrings strings = read_shared_strings(part);
    ASSERT_EQ(strings.size(), 1u) << name;
    // Copied into an owned string, because `strings` ends with this pass of the loop.
    ours.emplace_back(strings[0]);
  }
  const std::string script_path = folder.write("decode.py", script);
  const std::string output_path = folder.path("decoded.txt");
  const std::string command = "/usr/bin/python3 '" + script_path + "' > '" + output_path + "'";
  // One run serves every encoding; a codec that refuses a byte ends the script with a nonzero
  // status and stops the test here.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(output_path, std::ios::binary);
  for (std::size_t i = 0; i < encodings.size(); ++i) {
    std::string theirs;
    // Only the byte 0x0A ends a line, so U+0085, which the ISO encodings have at 0x85, stays
    // inside its text.
    ASSERT_TRUE(std::getline(in, theirs)) << encodings[i].first;
    EXPECT_EQ(ours[i], theirs) << encodings[i].first;
  }
}

TEST(SingleByteEncoding, AByteTheEncodingLeavesUndefinedIsBrokenXml) {
  XmlPart part = text_part(
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<sst xmlns=\"x\"><si><t>a\x81</t></si>"
      "</sst>",
      "xl/sharedStrings.xml");
  EXPECT_EQ(error_message([&] { read_shared_strings(part); }),
            "Could not read book.xlsx: its part xl/sharedStrings.xml is not well-formed XML (not "
            "well-formed (invalid token) at line 2, column 24).");
  // Column 31 is where the encoding's name begins, just after its opening quote.
  XmlPart unknown =
      text_part("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><sst/>", "xl/sharedStrings.xml");
  EXPECT_EQ(error_message([&] { read_shared_strings(unknown); }),
            "Could not read book.xlsx: its part xl/sharedStrings.xml is not well-formed XML "
            "(unknown encoding at line 1, column 31).");
}

}  // namespace
}  // namespace ledgerloom
