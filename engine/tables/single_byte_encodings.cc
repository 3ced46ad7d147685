/*
 * Turns an encoding name into its table of code points for the high bytes. The name is lowered
 * once, its accepted spellings are peeled off prefix by prefix, and the scan of the tables then
 * goes by one canonical name.
 */
#include "engine/tables/single_byte_encodings.h"

#include <string>

namespace ledgerloom {
namespace {

struct NamedTable {
  std::string_view name;
  HighByteTable table;
};

constexpr NamedTable TABLES[] = {
#include "engine/tables/single_byte_encodings_table.inc"
};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A whole number of one or two digits, without leading zero.
int small_number(std::string_view digits) {
  // Zero means no valid number: the empty text, "02" and "123" all give 0.
  if (digits.empty() || digits.size() > 2 || digits[0] == '0') return 0;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

const HighByteTable* table_named(std::string_view name) {
  for (const NamedTable& entry : TABLES) {
    if (lower_ascii(entry.name) == name) return &entry.table;
  }
  return nullptr;
}

}  // namespace

const HighByteTable* single_byte_encoding(std::string_view name) {
  const std::string lower = lower_ascii(name);
  std::string_view rest = lower;
  if (rest == "windows-1252" || rest == "cp1252") return table_named("windows-1252");
  if (!rest.starts_with("iso")) return nullptr;
  rest.remove_prefix(3);
  if (rest.starts_with('-') || rest.starts_with('_')) rest.remove_prefix(1);
  if (!rest.starts_with("8859")) return nullptr;
  rest.remove_prefix(4);
  // The separator before the number is required, unlike the one after "iso": "iso8859-5" passes,
  // "iso88595" does not.
  if (!rest.starts_with('-') && !rest.starts_with('_')) return nullptr;
  rest.remove_prefix(1);
  const int part = small_number(rest);
  if (part == 0) return nullptr;
  // A number that has no table, such as 12 or 17, gets null from the scan.
  return table_named("iso-8859-" + std::to_string(part));
}

}  // namespace ledgerloom
