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
  std::vector<std::uint32_t> order;
  for (std::size_t k = 0; k < size(); ++k) {
    if (key_begin_[k] != key_begin_[k + 1]) order.push_back(static_cast<std::uint32_t>(k));
  }
  std::stable_sort(order.begin(), order.end(),
                   [this](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
  // Equal texts are neighbours, in ascending positions: the first stands for all.
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (!sorted_.empty() && key(sorted_.back()) == key(order[i])) {
      next_equal_key_[order[i - 1]] = order[i];
    } else {
      sorted_.push_back(order[i]);
    }
  }
  std::vector<std::uint32_t>().swap(order);

  // The prefixes of a text that are keys come before it in byte order, and every text between
  // such a prefix and it starts with the prefix too: a stack of the prefixes of the last text
  // seen holds each text's nearest one.
  prefix_parent_.assign(sorted_.size(), NONE);
  std::vector<std::uint32_t> stack;
  for (std::uint32_t p = 0; p < sorted_.size(); ++p) {
    const std::string_view text = key(sorted_[p]);
    while (!stack.empty() && !text.starts_with(key(sorted_[stack.back()]))) stack.pop_back();
    if (!stack.empty()) prefix_parent_[p] = stack.back();
    stack.push_back(p);
  }

  bucket_begin_.assign((1u << 16) + 1, static_cast<std::uint32_t>(sorted_.size()));
  std::uint32_t p = 0;
  for (std::uint32_t b = 0; b < (1u << 16); ++b) {
    const char pair[2] = {static_cast<char>(b >> 8), static_cast<char>(b & 0xFF)};
    const std::string_view bound(pair, 2);
    while (p < sorted_.size() && key(sorted_[p]) < bound) ++p;
    bucket_begin_[b] = p;
  }
}

void SubstringIndex::add_equal_keys(std::uint32_t first, std::vector<std::size_t>& out) const {
  for (std::uint32_t k = first; k != NONE; k = next_equal_key_[k]) out.push_back(k);
}

std::vector<std::size_t> SubstringIndex::keys_within(std::string_view text) const {
  std::vector<std::size_t> found;
  if (sorted_.empty()) return found;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    // The keys that are prefixes of `rest` are prefixes of the greatest key text not above it:
    // every text between such a prefix and `rest` starts with the prefix.
    std::uint32_t last;  // one past the greatest such text
    if (rest.size() == 1) {
      last = bucket_begin_[byte_at(rest, 0) << 8];
    } else {
      const unsigned b = byte_at(rest, 0) << 8 | byte_at(rest, 1);
      const auto first = sorted_.begin() + bucket_begin_[b];
      const auto end = sorted_.begin() + bucket_begin_[b + 1];
      last = static_cast<std::uint32_t>(
          std::upper_bound(first, end, rest,
                           [this](std::string_view t, std::uint32_t k) { return t < key(k); }) -
          sorted_.begin());
    }
    if (last == 0) continue;
    std::uint32_t p = last - 1;
    const std::size_t shared = common_prefix(key(sorted_[p]), rest);
    while (p != NONE && key(sorted_[p]).size() > shared) p = prefix_parent_[p];
    for (; p != NONE; p = prefix_parent_[p]) add_equal_keys(sorted_[p], found);
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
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
