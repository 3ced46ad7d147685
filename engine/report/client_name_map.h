// The by-name map of the client index: from normalised client name to client, with the search
// structures that keep a transaction's matching cost from growing with the number of clients.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report/substring_index.h"

namespace ledgerloom {

struct Client;  // matching.h

// Words that never count as name words.
inline constexpr std::array<std::string_view, 9> STOP_WORDS = {
    "the", "co", "ltd", "llc", "inc", "company", "and", "pllc", "corp"};

bool is_stop_word(std::string_view word);

// The name words of an already normalised text: those of at least two characters that are no
// stop words, sorted, each once; views into `normalized`.
std::vector<std::string_view> name_words(std::string_view normalized);

// From normalised name to the first client that bears it, in the order the names first appear
// in the client list, together with search structures over the names that are built once so
// that a transaction's cost does not grow with the number of clients. Read-only once built.
class ClientNameMap {
 public:
  struct Entry {
    std::string name;  // normalised, not empty
    const Client* client;
  };

  ClientNameMap() = default;
  // `entries` in map order, with distinct, non-empty normalised names.
  explicit ClientNameMap(std::vector<Entry> entries);
  // The word lists point into the entries: moved, never copied.
  ClientNameMap(ClientNameMap&&) = default;
  ClientNameMap& operator=(ClientNameMap&&) = default;
  ClientNameMap(const ClientNameMap&) = delete;
  ClientNameMap& operator=(const ClientNameMap&) = delete;

  const std::vector<Entry>& entries() const { return entries_; }
  // The client under exactly this normalised name, or null.
  const Client* find(std::string_view name) const;
  // The position in `entries()` of exactly this normalised name, or SIZE_MAX.
  std::size_t position(std::string_view name) const;

  // Positions in `entries()`, ascending, of the entries whose name occurs inside `text`.
  std::vector<std::size_t> entries_within(std::string_view text) const;
  // Positions, ascending, of the entries whose name contains `text`: the first `limit` of them.
  std::vector<std::size_t> entries_containing(std::string_view text,
                                              std::size_t limit = SIZE_MAX) const;

  // An entry that shares at least two name words with a given word set.
  struct WordOverlap {
    std::size_t entry;        // position in `entries()`
    std::size_t shared;       // words in both sets
    std::size_t entry_words;  // name words of the entry's name
  };
  // Every entry sharing at least two of `words` (distinct name words), ascending by position.
  // Costs about the number of such entries, however common each word is on its own.
  std::vector<WordOverlap> entries_sharing_two_words(std::span<const std::string_view> words) const;
  // The same for words given by their numbers (`word_numbers`).
  std::vector<WordOverlap> entries_sharing_two_known_words(
      std::span<const std::uint32_t> numbers) const;

  // Name words by number: every name word of an entry has one, and no other text has.
  // The numbers of those of `words` that are name words of some entry, ascending, each once.
  std::vector<std::uint32_t> word_numbers(std::span<const std::string_view> words) const;
  std::string_view word(std::uint32_t number) const { return word_texts_[number]; }
  // The numbers of the name words of an entry's name (`name_match_tokens`), ascending.
  std::span<const std::uint32_t> entry_word_numbers(std::size_t entry) const {
    return words_of_entry_[entry];
  }
  // Where an entry's name comes among the names in byte order: a smaller number for an earlier
  // name.
  std::uint32_t name_order(std::size_t entry) const {
    return static_cast<std::uint32_t>(names_.order(entry));
  }

 private:
  static constexpr std::uint32_t NONE = UINT32_MAX;

  // Numbered lists of numbers: list i is items[begin[i], begin[i + 1]).
  struct Lists {
    std::vector<std::uint32_t> begin = {0};
    std::vector<std::uint32_t> items;
    std::span<const std::uint32_t> operator[](std::size_t i) const {
      return std::span<const std::uint32_t>(items).subspan(begin[i], begin[i + 1] - begin[i]);
    }
  };

  // The number of a known name word, or NONE.
  std::uint32_t word_number(std::string_view word) const;
  // The entries of the pair lists that hold both words a < b, ascending.
  std::span<const std::uint32_t> entries_with_pair(std::uint32_t a, std::uint32_t b) const;
  // Whether an entry is listed under each pair of its words, or else under each word alone.
  bool paired(std::size_t entry) const;

  std::vector<Entry> entries_;
  // The names by hash, with open addressing: each slot is empty (0) or holds the high half of
  // a name's hash over its entry position plus one, so that a probe seldom reads a name.
  std::vector<std::uint64_t> name_slots_;
  SubstringIndex names_;

  // Name words as numbers: word w is word_texts_[w], a view into the name of the first entry
  // that holds it, and word_slots_ finds a word's number by its hash (open addressing, each slot
  // empty (0) or a word number plus one). Entries keep their place when the map is moved.
  std::vector<std::string_view> word_texts_;
  std::vector<std::uint32_t> word_slots_;
  Lists words_of_entry_;   // by entry: its word numbers, ascending
  Lists entries_of_word_;  // by word number: the entries holding it, ascending
  // Entries with too many words for the pair lists, by word number.
  Lists long_entries_of_word_;
  // The other entries under every pair of their words: the pair a < b is number p where
  // pair_keys_[p] == a << 32 | b, and its entries are entries_of_pair_[p], ascending. A pair's
  // number is found by its hash in pair_slots_ (open addressing, each slot empty (0) or a pair
  // number plus one).
  std::vector<std::uint64_t> pair_keys_;
  Lists entries_of_pair_;
  std::vector<std::uint32_t> pair_slots_ = {0};
};

}  // namespace ledgerloom
