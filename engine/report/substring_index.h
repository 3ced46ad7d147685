// Substring search over a fixed list of keys, in both directions: which keys occur inside a
// text, and which keys contain a text. Answers cost about the length of the text times the
// logarithm of the number of keys, plus the keys looked at near the answer; the index takes a few
// bytes per byte of the keys, so that a client list of long names fits in the memory its file
// is allowed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ledgerloom {

// Holds copies of its keys. Texts and keys are compared as plain byte strings, which for UTF-8
// is the same as comparing characters. Positions are indexes into the key list given at
// construction. Read-only once built, so one index may serve any number of queries.
class SubstringIndex {
 public:
  SubstringIndex() : SubstringIndex(std::span<const std::string_view>()) {}
  explicit SubstringIndex(std::span<const std::string_view> keys);

  std::size_t size() const { return key_begin_.size() - 1; }
  std::string_view key(std::size_t position) const;
  // Where a key's text comes among the key texts in byte order: keys with equal texts have equal
  // numbers, and a key whose text comes before another's has a smaller number.
  std::size_t order(std::size_t position) const { return order_of_key_[position]; }

  // Positions of the non-empty keys that occur inside `text`, ascending, each once.
  std::vector<std::size_t> keys_within(std::string_view text) const;
  // Positions of the keys that contain `text`, ascending; only the first `limit` of them when
  // there are more. Every key contains the empty text.
  std::vector<std::size_t> keys_containing(std::string_view text,
                                           std::size_t limit = SIZE_MAX) const;

 private:
  static constexpr std::uint32_t NONE = UINT32_MAX;

  // Runs of a sorted list whose items start with the same four bytes, found by those bytes
  // (`gram_at`). A small filter of one bit per hashed four bytes answers most lookups of bytes
  // that start no run without reading the table.
  struct Run {
    std::uint32_t gram;
    std::uint32_t begin;
    std::uint32_t end;  // past the run; 0 marks an empty slot
  };
  class GramRuns {
   public:
    GramRuns() = default;
    // `runs` with distinct grams.
    explicit GramRuns(const std::vector<Run>& runs);
    // Whether some run may start with these bytes: false only when none does.
    bool may_hold(std::uint32_t gram) const {
      const std::uint64_t bit = hash(gram) >> filter_shift_;
      return (filter_[bit / 64] >> (bit % 64) & 1) != 0;
    }
    // The run of these bytes, or null.
    const Run* find(std::uint32_t gram) const;

   private:
    static std::uint64_t hash(std::uint32_t gram) { return gram * 0x9E3779B97F4A7C15u; }

    // Bits and slots are taken from the top of the hash; an empty filter has one clear word.
    std::vector<std::uint64_t> filter_ = {0};
    unsigned filter_shift_ = 58;
    std::vector<Run> slots_;
    unsigned slot_shift_ = 64;
  };

  // The key whose bytes hold byte `at` of text_.
  std::uint32_t key_at(std::uint32_t at) const;
  void build_sorted_keys();
  void build_suffix_grams();
  // The place of the longest key text that is a prefix of `rest`, or NONE; `run` holds the
  // places that start with the first four bytes of `rest`, if any do.
  std::uint32_t longest_key_prefix(std::string_view rest, const Run* run) const;
  std::uint32_t longest_short_key_prefix(std::string_view rest) const;
  // Appends key `first` and the later keys with the same text.
  void add_equal_keys(std::uint32_t first, std::vector<std::size_t>& out) const;

  std::string text_;                            // the keys, one after the other
  std::vector<std::uint32_t> key_begin_ = {0};  // key i is text_[key_begin_[i], key_begin_[i+1])
  std::vector<std::uint32_t> next_equal_key_;   // the next key with the same text, or NONE
  std::vector<std::uint32_t> order_of_key_;     // by key: its text's place plus one, 0 if empty

  // The distinct non-empty key texts in byte order, each copied into sorted_text_ in that
  // order (so that a search among neighbours reads neighbouring bytes) and standing for its
  // first key; a key that is a prefix of a text comes before every other key starting with that
  // text. Each has the longest other key text that is a proper prefix of it (as a place in
  // `places_`), or NONE: the keys that are prefixes of a text are a chain of these links.
  struct Place {
    std::uint32_t first_key;
    std::uint32_t begin;  // in sorted_text_
    std::uint32_t size;
    std::uint32_t prefix_parent;
  };
  std::string_view place_text(const Place& place) const {
    return std::string_view(sorted_text_).substr(place.begin, place.size);
  }
  std::vector<Place> places_;
  std::string sorted_text_;
  // The places of four bytes or more, by their first four bytes, and by place the next eight
  // bytes of the text as one number (`packed_bytes`), so that a search within a run seldom reads
  // the texts themselves.
  GramRuns key_starts_;
  std::vector<std::uint64_t> place_bytes_;
  // The places of fewer than four bytes, by `short_text` (each a run of one place), and the
  // first bytes of those texts, one bit each.
  GramRuns short_places_;
  std::array<std::uint64_t, 4> short_first_bytes_{};

  // The suffix array of text_: every position of text_, ordered by the bytes from there to its
  // end. The suffixes that start with a text are one run of it; those that start with four given
  // bytes are found in `suffix_grams_`.
  std::vector<std::int32_t> suffixes_;
  GramRuns suffix_grams_;
};

}  // namespace ledgerloom
