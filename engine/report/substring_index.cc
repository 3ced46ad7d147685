#include "engine/report/substring_index.h"

#include <divsufsort.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#include "engine/base/error.h"

namespace ledgerloom {
namespace {

std::size_t common_prefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Whether `a` comes before `b` in byte order, for the short texts of names, where a call of
// memcmp costs more than the bytes it compares.
bool before(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

unsigned byte_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

// Keys holding a text are found either by walking its run of the suffix array or by trying the
// keys in order; the walk costs about this many bytes of trying per suffix in the run.
constexpr std::size_t BYTES_PER_SUFFIX = 16;

// Texts are looked up by their first GRAM bytes, read as one number.
constexpr std::size_t GRAM = 4;

std::uint32_t gram_at(const char* at) {
  std::uint32_t gram;
  std::memcpy(&gram, at, GRAM);
  return gram;
}

// Bytes [from, from + 8) of a text as one number, the first the highest and zero past the end.
// Of two texts that agree before `from`, the one with the smaller number comes first in byte
// order; equal numbers leave the order open (a zero byte and the end read alike).
std::uint64_t packed_bytes(std::string_view text, std::size_t from) {
  if (from + 8 <= text.size()) {
    std::uint64_t packed;
    std::memcpy(&packed, text.data() + from, 8);
    if constexpr (std::endian::native == std::endian::little) packed = __builtin_bswap64(packed);
    return packed;
  }
  std::uint64_t packed = 0;
  for (std::size_t i = from; i < from + 8; ++i) {
    packed = packed << 8 | (i < text.size() ? byte_at(text, i) : 0u);
  }
  return packed;
}

// A text of fewer than GRAM bytes as one number, distinct for distinct texts.
std::uint32_t short_text(std::string_view text) {
  std::uint32_t packed = static_cast<std::uint32_t>(text.size());
  for (std::size_t i = 0; i < GRAM - 1; ++i) {
    packed = packed << 8 | (i < text.size() ? byte_at(text, i) : 0u);
  }
  return packed;
}

bool has_bit(const std::array<std::uint64_t, 4>& bits, unsigned byte) {
  return (bits[byte / 64] >> (byte % 64) & 1) != 0;
}

}  // namespace

SubstringIndex::SubstringIndex(std::span<const std::string_view> keys) {
  // Positions and key numbers are held in 32 bits, the suffix array in signed 32 bits.
  std::size_t total = 0;
  for (std::string_view key : keys) total += key.size();
  if (keys.size() >= NONE / 4 || total >= static_cast<std::size_t>(INT32_MAX / 2)) {
    throw Error("The client list is too large to search by name.");
  }
  text_.reserve(total);
  key_begin_.reserve(keys.size() + 1);
  for (std::string_view key : keys) {
    text_.append(key);
    key_begin_.push_back(static_cast<std::uint32_t>(text_.size()));
  }
  build_sorted_keys();

  suffixes_.resize(text_.size());
  if (!text_.empty() && divsufsort(reinterpret_cast<const sauchar_t*>(text_.data()),
                                   suffixes_.data(), static_cast<saidx_t>(text_.size())) != 0) {
    throw std::bad_alloc();  // its only failure is a failed allocation
  }
  build_suffix_grams();
}

SubstringIndex::GramRuns::GramRuns(const std::vector<Run>& runs) {
  if (runs.empty()) return;
  unsigned slot_bits = 2;
  while ((std::size_t{1} << slot_bits) < 2 * runs.size()) ++slot_bits;
  const unsigned filter_bits = std::max(slot_bits + 4, 9u);  // about 1 in 16 passes falsely
  slots_.assign(std::size_t{1} << slot_bits, Run{0, 0, 0});
  slot_shift_ = 64 - slot_bits;
  filter_.assign((std::size_t{1} << filter_bits) / 64, 0);
  filter_shift_ = 64 - filter_bits;
  const std::size_t mask = slots_.size() - 1;
  for (const Run& run : runs) {
    const std::uint64_t h = hash(run.gram);
    std::size_t i = h >> slot_shift_;
    while (slots_[i].end != 0) i = (i + 1) & mask;
    slots_[i] = run;
    const std::uint64_t bit = h >> filter_shift_;
    filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
}

const SubstringIndex::Run* SubstringIndex::GramRuns::find(std::uint32_t gram) const {
  if (!may_hold(gram)) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash(gram) >> slot_shift_; slots_[i].end != 0; i = (i + 1) & mask) {
    if (slots_[i].gram == gram) return &slots_[i];
  }
  return nullptr;
}

// The view points into this index's own text. `position` must be below size().
std::string_view SubstringIndex::key(std::size_t position) const {
  return std::string_view(text_).substr(key_begin_[position],
                                        key_begin_[position + 1] - key_begin_[position]);
}

std::uint32_t SubstringIndex::key_at(std::uint32_t at) const {
  // The last key beginning at or before `at`: empty keys beginning there come before it.
  const auto it = std::upper_bound(key_begin_.begin(), key_begin_.end() - 1, at);
  return static_cast<std::uint32_t>(it - key_begin_.begin() - 1);
}

void SubstringIndex::build_sorted_keys() {
  next_equal_key_.assign(size(), NONE);
  order_of_key_.assign(size(), 0);
  // Sorted by their first eight bytes as one number, which settles most comparisons without
  // reading the texts.
  struct Sortable {
    std::uint64_t head;
    std::uint32_t key;
  };
  std::vector<Sortable> sortable;
  for (std::size_t k = 0; k < size(); ++k) {
    if (key_begin_[k] == key_begin_[k + 1]) continue;
    sortable.push_back({packed_bytes(key(k), 0), static_cast<std::uint32_t>(k)});
  }
  std::stable_sort(sortable.begin(), sortable.end(), [this](const Sortable& a, const Sortable& b) {
    return a.head != b.head ? a.head < b.head : key(a.key) < key(b.key);
  });
  std::vector<std::uint32_t> order;
  order.reserve(sortable.size());
  for (const Sortable& s : sortable) order.push_back(s.key);
  std::vector<Sortable>().swap(sortable);
  sorted_text_.reserve(text_.size());
  // Equal texts are neighbours, in ascending positions: the first stands for all.
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string_view text = key(order[i]);
    if (!places_.empty() && place_text(places_.back()) == text) {
      next_equal_key_[order[i - 1]] = order[i];
      order_of_key_[order[i]] = static_cast<std::uint32_t>(places_.size());
      continue;
    }
    places_.push_back({order[i], static_cast<std::uint32_t>(sorted_text_.size()),
                       static_cast<std::uint32_t>(text.size()), NONE});
    order_of_key_[order[i]] = static_cast<std::uint32_t>(places_.size());
    sorted_text_.append(text);
  }
  std::vector<std::uint32_t>().swap(order);
  sorted_text_.shrink_to_fit();
  places_.shrink_to_fit();

  // The prefixes of a text that are keys come before it in byte order, and every text between
  // such a prefix and it starts with the prefix too: a stack of the prefixes of the last text
  // seen holds each text's nearest one.
  std::vector<std::uint32_t> stack;
  for (std::uint32_t p = 0; p < places_.size(); ++p) {
    const std::string_view text = place_text(places_[p]);
    while (!stack.empty() && !text.starts_with(place_text(places_[stack.back()]))) {
      stack.pop_back();
    }
    if (!stack.empty()) places_[p].prefix_parent = stack.back();
    stack.push_back(p);
  }

  std::vector<Run> starts;
  std::vector<Run> short_places;
  place_bytes_.assign(places_.size(), 0);
  for (std::uint32_t p = 0; p < places_.size(); ++p) {
    const std::string_view text = place_text(places_[p]);
    if (text.size() < GRAM) {
      short_places.push_back({short_text(text), p, p + 1});
      const unsigned first = byte_at(text, 0);
      short_first_bytes_[first / 64] |= std::uint64_t{1} << (first % 64);
      continue;
    }
    // Texts that start alike are neighbours, and no shorter text comes between them.
    const std::uint32_t gram = gram_at(text.data());
    if (starts.empty() || starts.back().gram != gram) {
      starts.push_back({gram, p, p + 1});
    } else {
      ++starts.back().end;
    }
    place_bytes_[p] = packed_bytes(text, GRAM);
  }
  short_places_ = GramRuns(short_places);
  key_starts_ = GramRuns(starts);
}

void SubstringIndex::build_suffix_grams() {
  // The suffixes that start with given bytes are one run, so each run's end is found by
  // galloping from its start: a few reads per run rather than one per suffix.
  const std::size_t n = suffixes_.size();
  const auto starts_with = [&](std::size_t k, std::uint32_t gram) {
    const auto at = static_cast<std::size_t>(suffixes_[k]);
    return at + GRAM <= text_.size() && gram_at(text_.data() + at) == gram;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < n;) {
    const auto at = static_cast<std::size_t>(suffixes_[i]);
    if (at + GRAM > text_.size()) {
      ++i;
      continue;
    }
    const std::uint32_t gram = gram_at(text_.data() + at);
    std::size_t inside = i;  // starts with the gram
    std::size_t past = i + 1;
    for (std::size_t step = 1; past < n && starts_with(past, gram); step *= 2) {
      inside = past;
      past = std::min(n, past + step);
    }
    while (past - inside > 1) {  // the first suffix past the run lies in (inside, past]
      const std::size_t middle = inside + (past - inside) / 2;
      (starts_with(middle, gram) ? inside : past) = middle;
    }
    runs.push_back({gram, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(past)});
    i = past;
  }
  suffix_grams_ = GramRuns(runs);
}

void SubstringIndex::add_equal_keys(std::uint32_t first, std::vector<std::size_t>& out) const {
  for (std::uint32_t k = first; k != NONE; k = next_equal_key_[k]) out.push_back(k);
}

std::uint32_t SubstringIndex::longest_key_prefix(std::string_view rest, const Run* run) const {
  if (run != nullptr) {
    // The keys that are prefixes of `rest` are prefixes of the greatest key text not above it:
    // every text between such a prefix and `rest` starts with the prefix. The texts of the run
    // share their first bytes with `rest`, so their next bytes decide.
    const std::uint64_t packed = packed_bytes(rest, GRAM);
    std::uint32_t low = run->begin;  // the first text above `rest` lies in [low, high]
    std::uint32_t high = run->end;
    while (low < high) {
      const std::uint32_t middle = low + (high - low) / 2;
      const std::uint64_t bytes = place_bytes_[middle];
      const bool above =
          packed != bytes ? packed < bytes : before(rest, place_text(places_[middle]));
      if (above) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    if (low > run->begin) {
      std::uint32_t p = low - 1;
      const std::size_t shared = common_prefix(place_text(places_[p]), rest);
      while (p != NONE && places_[p].size > shared) p = places_[p].prefix_parent;
      return p;
    }
  }
  return longest_short_key_prefix(rest);
}

std::uint32_t SubstringIndex::longest_short_key_prefix(std::string_view rest) const {
  if (!has_bit(short_first_bytes_, byte_at(rest, 0))) return NONE;
  for (std::size_t size = std::min(rest.size(), GRAM - 1); size > 0; --size) {
    if (const Run* run = short_places_.find(short_text(rest.substr(0, size)))) return run->begin;
  }
  return NONE;
}

std::vector<std::size_t> SubstringIndex::keys_within(std::string_view text) const {
  std::vector<std::size_t> found;
  if (places_.empty()) return found;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Most places in a text start no key: the filters of the first four bytes and of the first
    // byte of the short keys tell without a search.
    const Run* run = nullptr;
    if (i + GRAM <= text.size()) {
      const std::uint32_t gram = gram_at(text.data() + i);
      if (key_starts_.may_hold(gram)) run = key_starts_.find(gram);
    }
    if (run == nullptr && !has_bit(short_first_bytes_, byte_at(text, i))) continue;
    for (std::uint32_t p = longest_key_prefix(text.substr(i), run); p != NONE;
         p = places_[p].prefix_parent) {
      add_equal_keys(places_[p].first_key, found);
    }
  }
  if (found.size() > 1) {
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
  }
  return found;
}

std::vector<std::size_t> SubstringIndex::keys_containing(std::string_view text,
                                                         std::size_t limit) const {
  std::vector<std::size_t> found;
  if (text.empty()) {
    for (std::size_t k = 0; k < size() && found.size() < limit; ++k) found.push_back(k);
    return found;
  }
  if (limit == 0 || text_.empty() || text.size() > text_.size()) return found;
  // The suffixes to search: those that start with the text's first bytes. A key holding the text
  // holds each four bytes of it, so a text with four bytes that no key holds is in none.
  std::size_t first = 0;
  std::size_t suffixes = suffixes_.size();
  if (text.size() >= GRAM) {
    for (std::size_t i = GRAM; i + GRAM <= text.size(); ++i) {
      if (!suffix_grams_.may_hold(gram_at(text.data() + i))) return found;
    }
    const Run* run = suffix_grams_.find(gram_at(text.data()));
    if (run == nullptr) return found;
    first = run->begin;
    suffixes = run->end - run->begin;
  }
  saidx_t left = 0;
  const saidx_t count = sa_search(
      reinterpret_cast<const sauchar_t*>(text_.data()), static_cast<saidx_t>(text_.size()),
      reinterpret_cast<const sauchar_t*>(text.data()), static_cast<saidx_t>(text.size()),
      suffixes_.data() + first, static_cast<saidx_t>(suffixes), &left);
  if (count <= 0) return found;
  left += static_cast<saidx_t>(first);

  // A common text is held by many keys, so the first few of them are found sooner by trying
  // the keys in order than by sorting every place the text occurs; the trying stops at a budget
  // that the walk below would cost.
  const std::size_t runs = static_cast<std::size_t>(count);
  if (limit <= runs) {
    std::size_t budget = runs * BYTES_PER_SUFFIX;
    std::size_t k = 0;
    for (; k < size() && budget > 0; ++k) {
      const std::string_view candidate = key(k);
      budget -= std::min(budget, candidate.size() + 1);
      if (candidate.find(text) == std::string_view::npos) continue;
      found.push_back(k);
      if (found.size() == limit) return found;
    }
    if (k == size()) return found;
    found.clear();
  }

  // Every place the text occurs, kept when it lies inside one key rather than across two.
  for (std::size_t j = 0; j < runs; ++j) {
    const auto at = static_cast<std::uint32_t>(suffixes_[static_cast<std::size_t>(left) + j]);
    const std::uint32_t k = key_at(at);
    if (at + text.size() <= key_begin_[k + 1]) found.push_back(k);
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  if (found.size() > limit) found.resize(limit);
  return found;
}

}  // namespace ledgerloom
