// Any cell texts and numbers through the workbook writer's parts: every part is well-formed XML,
// and a text comes back from the XML as it was, once the format's own escape is decoded.
//
// Input: rows separated by line feeds, cells by tabs. A cell "#" followed by eight bytes is a
// fractional number of those bits, "=" followed by digits a whole number, anything else text;
// the first cell also names the sheet.
#include <expat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/workbook/sheet_xml.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace ledgerloom;

struct Parsed {
  bool ok = false;
  std::string text;  // all character data
};

void XMLCALL on_text(void* user, const XML_Char* characters, int length) {
  static_cast<Parsed*>(user)->text.append(characters, static_cast<std::size_t>(length));
}

Parsed parse(std::string_view xml) {
  Parsed parsed;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &parsed);
  XML_SetCharacterDataHandler(parser, on_text);
  parsed.ok =
      XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return parsed;
}

// Length of the valid UTF-8 sequence at `i` (no overlong forms, surrogates or code points past
// U+10FFFF), or 0.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
  };
  const unsigned lead = at(i);
  if (lead < 0x80) return 1;
  const auto follows = [&](std::size_t k, unsigned low, unsigned high) {
    return k < text.size() && at(k) >= low && at(k) <= high;
  };
  if (lead >= 0xC2 && lead <= 0xDF) return follows(i + 1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    return follows(i + 1, lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF) &&
                   follows(i + 2, 0x80, 0xBF)
               ? 3
               : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return follows(i + 1, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF) &&
                   follows(i + 2, 0x80, 0xBF) && follows(i + 3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

// The text as the writer means to write it: each byte that is not part of valid UTF-8 replaced
// by U+FFFD, one for one.
std::string as_written(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = sequence_length(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void append_utf8(std::string& out, unsigned code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// What a reader that decodes the workbook format's "_xHHHH_" escape makes of parsed text.
std::string decode_escapes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && text[i + 6] == '_' &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                    text.begin() + static_cast<std::ptrdiff_t>(i) + 6, is_hex_digit)) {
      append_utf8(out, static_cast<unsigned>(
                           std::strtoul(std::string(text.substr(i + 2, 4)).c_str(), nullptr, 16)));
      i += 7;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<SheetRow> rows(1);
  std::string_view first_text;
  while (!input.empty()) {
    std::size_t end = input.find_first_of("\t\n");
    if (end == std::string_view::npos) end = input.size();
    const std::string_view cell = input.substr(0, end);
    if (cell.size() == 9 && cell[0] == '#') {
      double number;
      std::memcpy(&number, cell.data() + 1, sizeof number);
      rows.back().emplace_back(number);
    } else if (cell.size() > 1 && cell[0] == '=') {
      rows.back().emplace_back(static_cast<std::int64_t>(
          std::strtoll(std::string(cell.substr(1)).c_str(), nullptr, 10)));
    } else if (cell.empty()) {
      rows.back().emplace_back();
    } else {
      if (first_text.empty()) first_text = cell;
      rows.back().emplace_back(std::string(cell));
    }
    if (end < input.size() && input[end] == '\n') rows.emplace_back();
    input.remove_prefix(std::min(end + 1, input.size()));
  }

  fuzz::require(parse(sheet_xml(rows)).ok, "a worksheet part is well-formed XML");
  const std::vector<Sheet> sheets = {{std::string(first_text), {}}};
  fuzz::require(parse(workbook_xml(sheets)).ok, "a workbook part is well-formed XML");

  const std::string escaped = "<t>" + xml_escape(first_text) + "</t>";
  const Parsed back = parse(escaped);
  fuzz::require(back.ok, "an escaped text is well-formed XML");
  fuzz::require(decode_escapes(back.text) == as_written(first_text),
                "an escaped text comes back as it was");
  return 0;
}
