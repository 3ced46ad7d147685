// Substring search over a fixed list of keys, in both directions: which keys occur inside a
// text, and which keys contain a text. Answers cost about the length of the text plus the number
// of keys looked at near the answer, not the number of keys held.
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

  // Positions of the non-empty keys that occur inside `text`, ascending, each once.
  std::vector<std::size_t> keys_within(std::string_view text) const;
  // Positions of the keys that contain `text`, ascending; only the first `limit` of them when
  // there are more. Every key contains the empty text.
  std::vector<std::size_t> keys_containing(std::string_view text,
                                           std::size_t limit = SIZE_MAX) const;

 private:
  static constexpr std::uint32_t NONE = UINT32_MAX;

  // A node of the keys' trie, with its failure link: the node of the longest proper suffix of
  // this node's path that is also a path of the trie.
  struct Node {
    std::uint32_t edge_begin = 0;  // its children are edges_[edge_begin, edge_end)
    std::uint32_t edge_end = 0;
    std::uint32_t fail = 0;
    std::uint32_t next_output = NONE;  // the nearest node on the failure chain that ends a key
    std::uint32_t key = NONE;          // the key that ends here, if any
  };
  struct Edge {
    unsigned char byte;
    std::uint32_t child;
  };

  std::uint32_t child(std::uint32_t node, unsigned char byte) const;
  void build_automaton();
  void build_postings();
  // The keys that hold a gram of one to three bytes (ascending positions).
  std::span<const std::uint32_t> postings(std::string_view gram) const;

  std::string text_;                          // the keys, one after the other
  std::vector<std::size_t> key_begin_ = {0};  // key i is text_[key_begin_[i], key_begin_[i+1])
  std::vector<Node> nodes_;                   // node 0 is the root
  std::vector<Edge> edges_;                   // each node's children, sorted by byte
  std::array<std::uint32_t, 256> root_children_{};  // the root's children by byte, or NONE
  std::vector<std::uint32_t> next_equal_key_;       // the next key with the same text, or NONE

  // Posting lists of every gram of one, two and three bytes that occurs in a key: the keys
  // holding gram_codes_[g] are gram_keys_[gram_begin_[g], gram_begin_[g + 1]).
  std::vector<std::uint32_t> gram_codes_;  // sorted
  std::vector<std::uint32_t> gram_begin_;
  std::vector<std::uint32_t> gram_keys_;
};

}  // namespace ledgerloom
