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
// pairs), when it has no more pairs than half its bytes; other names, rare in a client list, are
// listed under each word instead, so that the pair lists grow no faster than the names' bytes.
constexpr std::size_t PAIRED_WORDS = 8;
// A text with up to this many known words looks up each pair of them (at most 120 lookups);
// beyond that it goes through the entries of each word, which costs no more than one pass over
// the map's words.
constexpr std::size_t PAIRED_TEXT_WORDS = 16;

std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) { return std::uint64_t{a} << 32 | b; }

std::uint64_t pair_hash(std::uint64_t key) {
  key = (key ^ (key >> 30)) * 0xBF58476D1CE4E5B9u;
  key = (key ^ (key >> 27)) * 0x94D049BB133111EBu;
  return key ^ (key >> 31);
}

std::uint64_t word_hash(std::string_view word) { return std::hash<std::string_view>()(word); }

// The lists of `lists` turned around: list i of the result holds, ascending, the numbers of the
// lists of `lists` that hold i and that `keep` keeps.
template <typename Lists, typename Keep>
Lists invert(const Lists& lists, std::size_t count, const Keep& keep) {
  Lists inverted;
  inverted.begin.assign(count + 1, 0);
  const std::size_t size = lists.begin.size() - 1;
  for (std::size_t l = 0; l < size; ++l) {
    if (!keep(l)) continue;
    for (std::uint32_t i : lists[l]) ++inverted.begin[i + 1];
  }
  for (std::size_t i = 0; i < count; ++i) inverted.begin[i + 1] += inverted.begin[i];
  inverted.items.resize(inverted.begin[count]);
  std::vector<std::uint32_t> fill(inverted.begin.begin(), inverted.begin.end() - 1);
  for (std::size_t l = 0; l < size; ++l) {
    if (!keep(l)) continue;
    for (std::uint32_t i : lists[l]) inverted.items[fill[i]++] = static_cast<std::uint32_t>(l);
  }
  return inverted;
}

// Ascending lists of numbers gathered into one: merged pairwise, which costs little when most
// lists are empty or one holds most of the numbers, as the lists of a text's words do.
class AscendingUnion {
 public:
  void add(std::span<const std::uint32_t> list) {
    if (list.empty()) return;
    items_.insert(items_.end(), list.begin(), list.end());
    ends_.push_back(items_.size());
  }

  // Every number of the lists, ascending, each once.
  std::vector<std::uint32_t> take() {
    std::vector<std::uint32_t> merged;
    std::vector<std::size_t> merged_ends;
    while (ends_.size() > 1) {
      merged.resize(items_.size());
      merged_ends.clear();
      std::size_t begin = 0;
      for (std::size_t i = 0; i < ends_.size(); i += 2) {
        const auto first = items_.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto middle = items_.begin() + static_cast<std::ptrdiff_t>(ends_[i]);
        const std::size_t end = i + 1 < ends_.size() ? ends_[i + 1] : ends_[i];
        const auto last = items_.begin() + static_cast<std::ptrdiff_t>(end);
        std::merge(first, middle, middle, last,
                   merged.begin() + static_cast<std::ptrdiff_t>(begin));
        merged_ends.push_back(end);
        begin = end;
      }
      items_.swap(merged);
      ends_.swap(merged_ends);
    }
    items_.erase(std::unique(items_.begin(), items_.end()), items_.end());
    return std::move(items_);
  }

 private:
  std::vector<std::uint32_t> items_;
  std::vector<std::size_t> ends_;  // where each list ends in items_
};

// Adds the entries that may hold two of `words`: an entry with two of them holds one that is
// not the most common, so the entries of every word but that one.
template <typename Lists>
void add_entries_of_all_but_most_common(const Lists& entries_of_word,
                                        std::span<const std::uint32_t> words, AscendingUnion& out) {
  std::size_t most_common = 0;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (entries_of_word[words[i]].size() > entries_of_word[words[most_common]].size()) {
      most_common = i;
    }
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != most_common) out.add(entries_of_word[words[i]]);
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
  std::vector<std::string_view>().swap(names);

  std::size_t slots = 4;
  while (slots < 2 * entries_.size()) slots *= 2;
  name_slots_.assign(slots, 0);
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    const std::uint64_t hash = std::hash<std::string_view>()(entries_[e].name);
    std::size_t i = hash & (slots - 1);
    while (name_slots_[i] != 0) i = (i + 1) & (slots - 1);
    name_slots_[i] = (hash & 0xFFFFFFFF00000000u) | (e + 1);
  }

  // The words of every name as numbers, numbered in order of first appearance.
  word_slots_.assign(64, 0);
  words_of_entry_.begin.reserve(entries_.size() + 1);
  std::vector<std::uint32_t> numbers;
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    numbers.clear();
    for (std::string_view word : name_words(entries_[e].name)) {
      std::uint32_t w = word_number(word);
      if (w == NONE) {
        if (2 * (word_texts_.size() + 1) > word_slots_.size()) {
          word_slots_.assign(2 * word_slots_.size(), 0);
          for (std::uint32_t known = 0; known < word_texts_.size(); ++known) {
            std::size_t i = word_hash(word_texts_[known]) & (word_slots_.size() - 1);
            while (word_slots_[i] != 0) i = (i + 1) & (word_slots_.size() - 1);
            word_slots_[i] = known + 1;
          }
        }
        w = static_cast<std::uint32_t>(word_texts_.size());
        word_texts_.push_back(word);
        std::size_t i = word_hash(word) & (word_slots_.size() - 1);
        while (word_slots_[i] != 0) i = (i + 1) & (word_slots_.size() - 1);
        word_slots_[i] = w + 1;
      }
      numbers.push_back(w);
    }
    std::sort(numbers.begin(), numbers.end());
    words_of_entry_.items.insert(words_of_entry_.items.end(), numbers.begin(), numbers.end());
    words_of_entry_.begin.push_back(static_cast<std::uint32_t>(words_of_entry_.items.size()));
  }

  // Each word's entries, all of them and the unpaired names alone.
  const std::size_t word_count = word_texts_.size();
  entries_of_word_ = invert(words_of_entry_, word_count, [](std::size_t) { return true; });
  long_entries_of_word_ =
      invert(words_of_entry_, word_count, [this](std::size_t e) { return !paired(e); });

  // Each pair's entries, word by word: the pairs a < b of word a come from the entries of a.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_of_word;  // (b, entry)
  for (std::uint32_t a = 0; a < word_count; ++a) {
    pairs_of_word.clear();
    for (std::uint32_t e : entries_of_word_[a]) {
      if (!paired(e)) continue;
      for (std::uint32_t b : words_of_entry_[e]) {
        if (b > a) pairs_of_word.emplace_back(b, e);
      }
    }
    std::sort(pairs_of_word.begin(), pairs_of_word.end());
    for (std::size_t i = 0; i < pairs_of_word.size(); ++i) {
      if (i == 0 || pairs_of_word[i].first != pairs_of_word[i - 1].first) {
        if (!pair_keys_.empty()) {
          entries_of_pair_.begin.push_back(
              static_cast<std::uint32_t>(entries_of_pair_.items.size()));
        }
        pair_keys_.push_back(pair_key(a, pairs_of_word[i].first));
      }
      entries_of_pair_.items.push_back(pairs_of_word[i].second);
    }
  }
  if (!pair_keys_.empty()) {
    entries_of_pair_.begin.push_back(static_cast<std::uint32_t>(entries_of_pair_.items.size()));
  }
  std::size_t pair_slots = 4;
  while (pair_slots < 2 * pair_keys_.size()) pair_slots *= 2;
  pair_slots_.assign(pair_slots, 0);
  for (std::uint32_t p = 0; p < pair_keys_.size(); ++p) {
    std::size_t i = pair_hash(pair_keys_[p]) & (pair_slots - 1);
    while (pair_slots_[i] != 0) i = (i + 1) & (pair_slots - 1);
    pair_slots_[i] = p + 1;
  }
}

bool ClientNameMap::paired(std::size_t entry) const {
  const std::size_t words = words_of_entry_[entry].size();
  return words <= PAIRED_WORDS && words * (words - 1) / 2 <= entries_[entry].name.size() / 2;
}

std::uint32_t ClientNameMap::word_number(std::string_view word) const {
  const std::size_t mask = word_slots_.size() - 1;
  for (std::size_t i = word_hash(word) & mask; word_slots_[i] != 0; i = (i + 1) & mask) {
    if (word_texts_[word_slots_[i] - 1] == word) return word_slots_[i] - 1;
  }
  return NONE;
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
    // The index's copy, where names lie side by side, is read rather than the entry's own.
    if (names_.key(e) == name) return e;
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
  if (word_slots_.empty()) return numbers;
  for (std::string_view word : words) {
    if (const std::uint32_t w = word_number(word); w != NONE) numbers.push_back(w);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

std::span<const std::uint32_t> ClientNameMap::entries_with_pair(std::uint32_t a,
                                                                std::uint32_t b) const {
  const std::uint64_t key = pair_key(a, b);
  const std::size_t mask = pair_slots_.size() - 1;
  for (std::size_t i = pair_hash(key) & mask; pair_slots_[i] != 0; i = (i + 1) & mask) {
    const std::uint32_t p = pair_slots_[i] - 1;
    if (pair_keys_[p] == key) return entries_of_pair_[p];
  }
  return {};
}

std::vector<ClientNameMap::WordOverlap> ClientNameMap::entries_sharing_two_words(
    std::span<const std::string_view> words) const {
  return entries_sharing_two_known_words(word_numbers(words));
}

std::vector<ClientNameMap::WordOverlap> ClientNameMap::entries_sharing_two_known_words(
    std::span<const std::uint32_t> numbers) const {
  std::vector<WordOverlap> overlaps;
  if (numbers.size() < 2) return overlaps;

  // Every entry that may share two of the words.
  AscendingUnion lists;
  if (numbers.size() <= PAIRED_TEXT_WORDS) {
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      for (std::size_t j = i + 1; j < numbers.size(); ++j) {
        lists.add(entries_with_pair(numbers[i], numbers[j]));
      }
    }
    add_entries_of_all_but_most_common(long_entries_of_word_, numbers, lists);
  } else {
    add_entries_of_all_but_most_common(entries_of_word_, numbers, lists);
  }
  const std::vector<std::uint32_t> candidates = lists.take();

  for (std::uint32_t e : candidates) {
    const auto entry_words = words_of_entry_[e];
    const std::size_t shared = count_common(entry_words, numbers);
    if (shared >= 2) overlaps.push_back(WordOverlap{e, shared, entry_words.size()});
  }
  return overlaps;
}

}  // namespace ledgerloom
