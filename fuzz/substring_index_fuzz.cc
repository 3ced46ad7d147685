// The substring index against plain scans: for a list of keys and a text, the keys inside the text
// and the keys holding it (all of them, and the first few) are those a scan of every key finds,
// and the keys' order numbers follow their byte order. Each key is looked up as a text too, so
// that texts sharing a key's first bytes, and keys that are prefixes of each other, come up often.
//
// Input: lines; every line but the last is a key (an empty line an empty key), the last the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/report/substring_index.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace ledgerloom;

constexpr std::size_t MOST_KEYS = 300;

void check_text(const SubstringIndex& index, const std::vector<std::string_view>& keys,
                std::string_view text) {
  std::vector<std::size_t> within;
  std::vector<std::size_t> containing;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (!keys[k].empty() && text.find(keys[k]) != std::string_view::npos) within.push_back(k);
    if (keys[k].find(text) != std::string_view::npos) containing.push_back(k);
  }
  fuzz::require(index.keys_within(text) == within, "the keys inside a text are those a scan finds");
  fuzz::require(index.keys_containing(text) == containing,
                "the keys holding a text are those a scan finds");
  for (std::size_t limit : {std::size_t{1}, std::size_t{2}}) {
    std::vector<std::size_t> first(
        containing.begin(),
        containing.begin() + static_cast<std::ptrdiff_t>(std::min(limit, containing.size())));
    fuzz::require(index.keys_containing(text, limit) == first,
                  "the first keys holding a text are the first a scan finds");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> keys;
  std::size_t start = 0;
  for (std::size_t end = input.find('\n'); end != std::string_view::npos && keys.size() < MOST_KEYS;
       end = input.find('\n', start)) {
    keys.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  const std::string_view text = input.substr(std::min(start, input.size()));
  const SubstringIndex index(keys);
  check_text(index, keys, text);
  for (std::size_t k = 0; k < keys.size() && k < 40; ++k) check_text(index, keys, keys[k]);
  for (std::size_t a = 0; a + 1 < keys.size(); ++a) {
    fuzz::require((index.order(a) < index.order(a + 1)) == (keys[a] < keys[a + 1]) &&
                      (index.order(a) == index.order(a + 1)) == (keys[a] == keys[a + 1]),
                  "order numbers follow the keys' byte order");
  }
  return 0;
}
