#include "engine/report/client_name_map.h"

#include <algorithm>

namespace ledgerloom {
bool is_stop_word(std::string_view word) {
  return std::find(STOP_WORDS.begin(), STOP_WORDS.end(), word) != STOP_WORDS.end();
}

std::vector<std::string_view> name_words(std::string_view normalized) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start < normalized.size()) {
    std::size_t end = normalized.find(' ', start);
    if (end == std::string_view::npos) end = normalized.size();
    const std::string_view word = normalized.substr(start, end - start);
    if (word.size() >= 2 && !is_stop_word(word)) words.push_back(word);
    start = end + 1;
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

namespace {

// An entry with up to this many name words is listed under each pair of its words (at most 28
// pairs); longer names, rare in a client list, are listed under each word instead, so that one
// long name cannot make the index grow with the square of its length.
constexpr std::size_t PAIRED_WORDS = 8;
// A text with up to this many known words looks up each pair of them (at most 120 lookups);
// beyond that it goes through the entries of each word, which costs no more than one pass over
// the map's words.
constexpr std::size_t PAIRED_TEXT_WORDS = 16;

std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) { return std::uint64_t{a} << 32 | b; }

// Numbered lists from (list, item) pairs given in ascending item order.
template <typename Lists>
Lists make_lists(std::size_t count,
                 const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  Lists lists;
  lists.begin.assign(count + 1, 0);
  for (const auto& [list, item] : pairs) ++lists.begin[list + 1];
  for (std::size_t i = 0; i < count; ++i) lists.begin[i + 1] += lists.begin[i];
  lists.items.resize(pairs.size());
  std::vector<std::uint32_t> fill(lists.begin.begin(), lists.begin.end() - 1);
  for (const auto& [list, item] : pairs) lists.items[fill[list]++] = item;
  return lists;
}

// Appends the entries that may hold two of `words`: an entry with two of them holds one that is
// not the most common, so the entries of every word but that one.
template <typename Lists>
void add_entries_of_all_but_most_common(const Lists& entries_of_word,
                                        const std::vector<std::uint32_t>& words,
                                        std::vector<std::uint32_t>& out) {
  std::vector<std::span<const std::uint32_t>> lists;
  for (std::uint32_t w : words) lists.push_back(entries_of_word[w]);
  const auto most_common = std::max_element(
      lists.begin(), lists.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  for (auto it = lists.begin(); it != lists.end(); ++it) {
    if (it != most_common) out.insert(out.end(), it->begin(), it->end());
  }
}

std::size_t count_common(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  std::size_t common = 0;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++common;
      ++i;
      ++j;
    }
  }
  return common;
}

}  // namespace

ClientNameMap::ClientNameMap(std::vector<Entry> entries) : entries_(std::move(entries)) {
  std::vector<std::string_view> names;
  names.reserve(entries_.size());
  for (const Entry& entry : entries_) names.push_back(entry.name);
  names_ = SubstringIndex(names);

  std::size_t slots = 4;
  while (slots < 2 * entries_.size()) slots *= 2;
  name_slots_.assign(slots, 0);
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    const std::uint64_t hash = std::hash<std::string_view>()(entries_[e].name);
    std::size_t i = hash & (slots - 1);
    while (name_slots_[i] != 0) i = (i + 1) & (slots - 1);
    name_slots_[i] = (hash & 0xFFFFFFFF00000000u) | (e + 1);
  }

  // The words of every name as numbers.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entry_word;  // (entry, word)
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    const std::size_t first = entry_word.size();
    for (std::string_view word : name_words(entries_[e].name)) {
      auto [it, added] =
          word_ids_.try_emplace(std::string(word), static_cast<std::uint32_t>(word_ids_.size()));
      if (added) word_texts_.push_back(it->first);
      entry_word.emplace_back(static_cast<std::uint32_t>(e), it->second);
    }
    std::sort(entry_word.begin() + static_cast<std::ptrdiff_t>(first), entry_word.end());
  }
  words_of_entry_ = make_lists<Lists>(entries_.size(), entry_word);

  // Each word's entries, all of them and the long names alone, and each pair's entries.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> word_entry;       // (word, entry)
  std::vector<std::pair<std::uint32_t, std::uint32_t>> long_word_entry;  // (word, entry)
  std::vector<std::pair<std::uint64_t, std::uint32_t>> pair_entry;       // (pair key, entry)
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    const auto words = words_of_entry_[e];
    const auto entry = static_cast<std::uint32_t>(e);
    for (std::uint32_t w : words) word_entry.emplace_back(w, entry);
    if (words.size() > PAIRED_WORDS) {
      for (std::uint32_t w : words) long_word_entry.emplace_back(w, entry);
      continue;
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
      for (std::size_t j = i + 1; j < words.size(); ++j) {
        pair_entry.emplace_back(pair_key(words[i], words[j]), entry);
      }
    }
  }
  entries_of_word_ = make_lists<Lists>(word_texts_.size(), word_entry);
  long_entries_of_word_ = make_lists<Lists>(word_texts_.size(), long_word_entry);

  std::sort(pair_entry.begin(), pair_entry.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> numbered;  // (pair number, entry)
  numbered.reserve(pair_entry.size());
  for (const auto& [key, entry] : pair_entry) {
    if (pair_keys_.empty() || pair_keys_.back() != key) pair_keys_.push_back(key);
    numbered.emplace_back(static_cast<std::uint32_t>(pair_keys_.size() - 1), entry);
  }
  entries_of_pair_ = make_lists<Lists>(pair_keys_.size(), numbered);
}

const Client* ClientNameMap::find(std::string_view name) const {
  const std::size_t p = position(name);
  return p == SIZE_MAX ? nullptr : entries_[p].client;
}

std::size_t ClientNameMap::position(std::string_view name) const {
  if (name_slots_.empty()) return SIZE_MAX;
  const std::uint64_t hash = std::hash<std::string_view>()(name);
  const std::size_t mask = name_slots_.size() - 1;
  for (std::size_t i = hash & mask; name_slots_[i] != 0; i = (i + 1) & mask) {
    const std::uint64_t slot = name_slots_[i];
    if ((slot ^ hash) >> 32 != 0) continue;
    const std::size_t e = (slot & 0xFFFFFFFFu) - 1;
    if (entries_[e].name == name) return e;
  }
  return SIZE_MAX;
}

std::vector<std::size_t> ClientNameMap::entries_within(std::string_view text) const {
  return names_.keys_within(text);
}

std::vector<std::size_t> ClientNameMap::entries_containing(std::string_view text,
                                                           std::size_t limit) const {
  return names_.keys_containing(text, limit);
}

std::vector<std::uint32_t> ClientNameMap::word_numbers(
    std::span<const std::string_view> words) const {
  std::vector<std::uint32_t> numbers;
  for (std::string_view word : words) {
    if (const auto it = word_ids_.find(word); it != word_ids_.end()) numbers.push_back(it->second);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

std::span<const std::uint32_t> ClientNameMap::entries_with_pair(std::uint32_t a,
                                                                std::uint32_t b) const {
  const std::uint64_t key = pair_key(a, b);
  const auto it = std::lower_bound(pair_keys_.begin(), pair_keys_.end(), key);
  if (it == pair_keys_.end() || *it != key) return {};
  return entries_of_pair_[static_cast<std::size_t>(it - pair_keys_.begin())];
}

std::vector<ClientNameMap::WordOverlap> ClientNameMap::entries_sharing_two_words(
    std::span<const std::string_view> words) const {
  const std::vector<std::uint32_t> numbers = word_numbers(words);
  std::vector<WordOverlap> overlaps;
  if (numbers.size() < 2) return overlaps;

  // Every entry that may share two of the words, some more than once.
  std::vector<std::uint32_t> candidates;
  if (numbers.size() <= PAIRED_TEXT_WORDS) {
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      for (std::size_t j = i + 1; j < numbers.size(); ++j) {
        const auto both = entries_with_pair(numbers[i], numbers[j]);
        candidates.insert(candidates.end(), both.begin(), both.end());
      }
    }
    add_entries_of_all_but_most_common(long_entries_of_word_, numbers, candidates);
  } else {
    add_entries_of_all_but_most_common(entries_of_word_, numbers, candidates);
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  for (std::uint32_t e : candidates) {
    const auto entry_words = words_of_entry_[e];
    const std::size_t shared = count_common(entry_words, numbers);
    if (shared >= 2) overlaps.push_back(WordOverlap{e, shared, entry_words.size()});
  }
  return overlaps;
}

std::vector<std::string_view> ClientNameMap::entry_words(std::size_t entry) const {
  std::vector<std::string_view> words;
  for (std::uint32_t w : words_of_entry_[entry]) words.push_back(word_texts_[w]);
  return words;
}

}  // namespace ledgerloom
