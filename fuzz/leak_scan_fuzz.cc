// The leak check's reading of one cell: a client name (the first line) and a cell text (the rest).
// Never a crash, each kind at most once and in order, and the same answer whatever the letter case
// and whether or not the text holds characters outside ASCII (which take the normaliser's path).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/tables/table.h"
#include "fuzz/fuzz_support.h"
#include "rowmask/leak_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ledgerloom;
  const fuzz::TwoLines input = fuzz::split_first_line(data, size);
  if (!input.rest) return 0;

  TableBuilder builder({"Client"});
  builder.add_row(std::vector<std::string_view>{input.first});
  NameWords names;
  add_name_words(names, std::move(builder).finish(), std::string("Client"));

  const std::string_view text = *input.rest;
  const std::vector<LeakKind> kinds = leaks_in_text(text, names);
  for (std::size_t i = 1; i < kinds.size(); ++i) {
    fuzz::require(kinds[i - 1] < kinds[i], "each kind once, in order");
  }

  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  fuzz::require(leaks_in_text(upper, names) == kinds, "letter case changes nothing");
  fuzz::require(leaks_in_text(std::string(text) + " \u00e9", names) == kinds,
                "a letter outside ASCII after a space changes nothing");
  return 0;
}
