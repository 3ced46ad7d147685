// Cell texts through the cleaning, normalising and date rules: never a crash, and each result has
// the form its rule promises.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/dates.h"
#include "engine/base/normalize.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace ledgerloom;

// Only a-z and 0-9 in words separated by single spaces.
bool is_normalised(std::string_view text) {
  // An empty text counts as normalised, and returning here keeps front() and back() off an empty
  // view.
  if (text.empty()) return true;
  if (text.front() == ' ' || text.back() == ' ') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ') {
      // A leading space was ruled out above, so i is at least 1 and text[i - 1] exists. "a  b"
      // fails here at i = 2.
      if (text[i - 1] == ' ') return false;
    } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = clean_cell(value);
  // From here on each rule is checked against its own output or a sibling rule, since random bytes
  // come with no expected answer.
  fuzz::require(clean_cell(cleaned) == cleaned, "cleaning twice changes nothing");
  fuzz::require(cleaned.size() <= value.size(), "cleaning never lengthens a text");

  const std::string header = normalize_header(value);
  fuzz::require(is_normalised(header), "a normalised header holds a-z, 0-9 and single spaces");
  fuzz::require(normalize_name(value) == header, "names and headers normalise alike");
  fuzz::require(normalize_header(header) == header, "normalising twice changes nothing");
  (void)normalize_id(value);

  const std::string zip = normalize_zip(value);
  // The run is looked for in the cleaned text although normalize_zip gets the raw one, so the ZIP
  // rule must clean its input by itself.
  if (const auto run = find_five_digit_run(cleaned)) {
    fuzz::require(zip == *run, "a ZIP is the first run of five digits");
    fuzz::require(is_five_digit_zip(zip), "a run of five digits is a five-digit ZIP");
  } else {
    fuzz::require(zip == cleaned, "without five digits a ZIP is the cleaned text");
  }

  // No date is a fine outcome for arbitrary text. When there is one, ok() matters because
  // year_month_day can also hold impossible days such as 30 February.
  if (const auto date = parse_date_value(value)) {
    fuzz::require(date->ok(), "a date read from a cell is a real calendar date");
  }
  if (const auto date = parse_excel_date_serial(cleaned)) {
    fuzz::require(date->ok() && *date >= std::chrono::year_month_day(std::chrono::year(1970),
                                                                     std::chrono::January,
                                                                     std::chrono::day(1)),
                  "a serial date lies from 1970 on");
    // The serial was read from the cleaned text and this date from the raw one. An empty result
    // from parse_date_value also breaks the property, as it never equals a held date.
    fuzz::require(parse_date_value(value) == date, "a serial date is the cell's date");
  }
  return 0;
}
