#include "engine/report/substring_index.h"

#include <divsufsort.h>

#include <algorithm>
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
}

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
  std::vector<std::uint32_t> order;
  for (std::size_t k = 0; k < size(); ++k) {
    if (key_begin_[k] != key_begin_[k + 1]) order.push_back(static_cast<std::uint32_t>(k));
  }
  std::stable_sort(order.begin(), order.end(),
                   [this](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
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
    if (text.size() == 1) {
      const auto byte = static_cast<unsigned char>(text[0]);
      single_byte_keys_[byte / 64] |= std::uint64_t{1} << (byte % 64);
    }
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

  bucket_begin_.assign((1u << 16) + 1, static_cast<std::uint32_t>(places_.size()));
  std::uint32_t p = 0;
  for (std::uint32_t b = 0; b < (1u << 16); ++b) {
    const char pair[2] = {static_cast<char>(b >> 8), static_cast<char>(b & 0xFF)};
    const std::string_view bound(pair, 2);
    while (p < places_.size() && place_text(places_[p]) < bound) ++p;
    bucket_begin_[b] = p;
  }
}

void SubstringIndex::add_equal_keys(std::uint32_t first, std::vector<std::size_t>& out) const {
  for (std::uint32_t k = first; k != NONE; k = next_equal_key_[k]) out.push_back(k);
}

std::vector<std::size_t> SubstringIndex::keys_within(std::string_view text) const {
  std::vector<std::size_t> found;
  if (places_.empty()) return found;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    const unsigned first_byte = byte_at(rest, 0);
    const bool single = (single_byte_keys_[first_byte / 64] >> (first_byte % 64) & 1) != 0;
    // The keys that are prefixes of `rest` are prefixes of the greatest key text not above it:
    // every text between such a prefix and `rest` starts with the prefix.
    std::uint32_t last;  // one past the greatest such text
    if (rest.size() == 1) {
      if (!single) continue;
      last = bucket_begin_[first_byte << 8];
    } else {
      const unsigned b = first_byte << 8 | byte_at(rest, 1);
      const std::uint32_t first = bucket_begin_[b];
      const std::uint32_t end = bucket_begin_[b + 1];
      // No key starts with these two bytes: only a key of the first byte alone can be here.
      if (first == end && !single) continue;
      last = static_cast<std::uint32_t>(
          std::upper_bound(places_.begin() + first, places_.begin() + end, rest,
                           [this](std::string_view t, const Place& place) {
                             return before(t, place_text(place));
                           }) -
          places_.begin());
    }
    if (last == 0) continue;
    std::uint32_t p = last - 1;
    const std::size_t shared = common_prefix(place_text(places_[p]), rest);
    while (p != NONE && places_[p].size > shared) p = places_[p].prefix_parent;
    for (; p != NONE; p = places_[p].prefix_parent) add_equal_keys(places_[p].first_key, found);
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
  saidx_t left = 0;
  const saidx_t count = sa_search(
      reinterpret_cast<const sauchar_t*>(text_.data()), static_cast<saidx_t>(text_.size()),
      reinterpret_cast<const sauchar_t*>(text.data()), static_cast<saidx_t>(text.size()),
      suffixes_.data(), static_cast<saidx_t>(suffixes_.size()), &left);
  if (count <= 0) return found;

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
