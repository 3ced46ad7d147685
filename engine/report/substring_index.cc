/*
 * Answers substring queries over a fixed key list from two structures built once by the
 * constructor. A trie with failure links (the Aho-Corasick method) lets keys_within read a text
 * once and collect the keys ending at each byte. Sorted posting lists of one- to three-byte grams
 * let keys_containing narrow the keys down before comparing any text. Both are built from the
 * joined key text, so that must be complete first; afterwards the queries only read.
 */
#include "engine/report/substring_index.h"

#include <algorithm>
#include <limits>

#include "engine/base/error.h"

namespace ledgerloom {
namespace {

// Grams of one to three bytes, packed with their length so that grams of different lengths
// never share a code.
std::uint32_t gram_code(std::string_view gram) {
  // The length goes in the top byte and the gram's bytes follow from bit 16 down, so "ab" becomes
  // 0x02616200. A gram longer than three bytes would make the shift below wrap around.
  std::uint32_t code = static_cast<std::uint32_t>(gram.size()) << 24;
  for (std::size_t i = 0; i < gram.size(); ++i) {
    // Without the cast to unsigned char, a byte above 0x7F could sign-extend and overwrite the
    // length.
    code |= static_cast<std::uint32_t>(static_cast<unsigned char>(gram[i])) << (8 * (2 - i));
  }
  return code;
}

}  // namespace

SubstringIndex::SubstringIndex(std::span<const std::string_view> keys) {
  // Positions, node numbers and gram entries are held in 32 bits.
  std::size_t total = 0;
  for (std::string_view key : keys) total += key.size();
  // The quarter leaves room for what grows faster than the text: a key gives up to three grams for
  // each byte, so the gram entries stay below three quarters of the range and NONE is never a real
  // position.
  if (keys.size() >= NONE / 4 || total >= NONE / 4) {
    throw Error("The client list is too large to search by name.");
  }
  text_.reserve(total);
  key_begin_.reserve(keys.size() + 1);
  for (std::string_view key : keys) {
    text_.append(key);
    // Stores the end of this key, which is also the start of the next: "al" and "jo" give 0, 2, 4.
    // An empty key repeats the offset.
    key_begin_.push_back(text_.size());
  }
  // Both builders read the keys through key(), so the text and offsets must be complete by now.
  build_automaton();
  build_postings();
}

// The view points into this index's own text. `position` must be below size().
std::string_view SubstringIndex::key(std::size_t position) const {
  return std::string_view(text_).substr(key_begin_[position],
                                        key_begin_[position + 1] - key_begin_[position]);
}

// Usable only once the edges are laid out sorted by byte and the root's table is filled, as the
// binary search relies on that order.
std::uint32_t SubstringIndex::child(std::uint32_t node, unsigned char byte) const {
  if (node == 0) return root_children_[byte];
  const Node& n = nodes_[node];
  const auto first = edges_.begin() + n.edge_begin;
  const auto last = edges_.begin() + n.edge_end;
  const auto it = std::lower_bound(first, last, byte,
                                   [](const Edge& e, unsigned char b) { return e.byte < b; });
  return (it != last && it->byte == byte) ? it->child : NONE;
}

void SubstringIndex::build_automaton() {
  // The trie, with each node's children gathered apart until they are laid out in one array.
  std::vector<std::vector<Edge>> children(1);
  nodes_.assign(1, Node{});
  next_equal_key_.assign(size(), NONE);
  std::vector<std::uint32_t> last_equal_key;  // per node, the last key ending there so far
  last_equal_key.push_back(NONE);
  for (std::size_t k = 0; k < size(); ++k) {
    const std::string_view text = key(k);
    // An empty key would end at the root and be reported at every byte that leads back there.
    if (text.empty()) continue;
    std::uint32_t node = 0;
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      auto& edges = children[node];
      auto it =
          std::find_if(edges.begin(), edges.end(), [&](const Edge& e) { return e.byte == byte; });
      if (it != edges.end()) {
        node = it->child;
        continue;
      }
      const auto next = static_cast<std::uint32_t>(nodes_.size());
      // The edge is added before `children` grows, because growing may move the vectors and leave
      // `edges` dangling.
      edges.push_back(Edge{byte, next});
      nodes_.emplace_back();
      children.emplace_back();
      last_equal_key.push_back(NONE);
      node = next;
    }
    const auto position = static_cast<std::uint32_t>(k);
    // Equal keys share a node and are chained in ascending order: with "al" at 0 and 4, the node
    // holds 0 and next_equal_key_[0] is 4.
    if (nodes_[node].key == NONE) {
      nodes_[node].key = position;
    } else {
      next_equal_key_[last_equal_key[node]] = position;
    }
    last_equal_key[node] = position;
  }

  root_children_.fill(NONE);
  for (std::uint32_t node = 0; node < nodes_.size(); ++node) {
    auto& edges = children[node];
    std::sort(edges.begin(), edges.end(),
              [](const Edge& a, const Edge& b) { return a.byte < b.byte; });
    nodes_[node].edge_begin = static_cast<std::uint32_t>(edges_.size());
    edges_.insert(edges_.end(), edges.begin(), edges.end());
    nodes_[node].edge_end = static_cast<std::uint32_t>(edges_.size());
    if (node == 0) {
      for (const Edge& e : edges) root_children_[e.byte] = e.child;
    }
    // Swapping with an empty vector frees the memory at once, which clear() would not.
    std::vector<Edge>().swap(edges);
  }

  // Failure links breadth first, so a node's link is known before its children need it.
  std::vector<std::uint32_t> queue;
  queue.reserve(nodes_.size());
  queue.push_back(0);
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t parent = queue[head];
    for (std::uint32_t e = nodes_[parent].edge_begin; e < nodes_[parent].edge_end; ++e) {
      const auto [byte, node] = edges_[e];
      std::uint32_t fail = 0;
      // A child of the root must fail to the root: looking it up from there would find the node
      // itself and make an endless loop.
      if (parent != 0) {
        // Shortens the parent's suffix until one can be extended by this byte. With keys "walter"
        // and "al", node "wal" starts from "a", the link of "wa", and gets "al".
        std::uint32_t suffix = nodes_[parent].fail;
        while (suffix != 0 && child(suffix, byte) == NONE) suffix = nodes_[suffix].fail;
        const std::uint32_t next = child(suffix, byte);
        if (next != NONE) fail = next;
      }
      nodes_[node].fail = fail;
      // The failure node is shallower and so already finished; its own next output can be taken
      // over when no key ends there.
      nodes_[node].next_output = nodes_[fail].key != NONE ? fail : nodes_[fail].next_output;
      queue.push_back(node);
    }
  }
}

void SubstringIndex::build_postings() {
  // Every (gram, key) pair once, sorted by gram and then by key.
  std::vector<std::uint64_t> pairs;
  std::vector<std::uint32_t> codes;
  for (std::size_t k = 0; k < size(); ++k) {
    const std::string_view text = key(k);
    codes.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
      for (std::size_t n = 1; n <= 3 && i + n <= text.size(); ++n) {
        codes.push_back(gram_code(text.substr(i, n)));
      }
    }
    std::sort(codes.begin(), codes.end());
    // A key such as "aa" has the gram "a" twice; left in, the key would appear twice in answers.
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    // The gram code is in the upper half and the key in the lower, so a plain sort orders by gram
    // and then by key.
    for (std::uint32_t code : codes) pairs.push_back(std::uint64_t{code} << 32 | k);
  }
  std::sort(pairs.begin(), pairs.end());

  gram_keys_.reserve(pairs.size());
  for (std::uint64_t pair : pairs) {
    const auto code = static_cast<std::uint32_t>(pair >> 32);
    if (gram_codes_.empty() || gram_codes_.back() != code) {
      gram_codes_.push_back(code);
      gram_begin_.push_back(static_cast<std::uint32_t>(gram_keys_.size()));
    }
    gram_keys_.push_back(static_cast<std::uint32_t>(pair));
  }
  // A closing offset, so that the last gram's list has an end too.
  gram_begin_.push_back(static_cast<std::uint32_t>(gram_keys_.size()));
}

std::span<const std::uint32_t> SubstringIndex::postings(std::string_view gram) const {
  const std::uint32_t code = gram_code(gram);
  const auto it = std::lower_bound(gram_codes_.begin(), gram_codes_.end(), code);
  if (it == gram_codes_.end() || *it != code) return {};
  const std::size_t g = static_cast<std::size_t>(it - gram_codes_.begin());
  return std::span<const std::uint32_t>(gram_keys_)
      .subspan(gram_begin_[g], gram_begin_[g + 1] - gram_begin_[g]);
}

std::vector<std::size_t> SubstringIndex::keys_within(std::string_view text) const {
  std::vector<std::size_t> found;
  std::uint32_t node = 0;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    for (;;) {
      const std::uint32_t next = child(node, byte);
      if (next != NONE) {
        node = next;
        break;
      }
      // No key starts with this byte, so it is passed over and matching goes on from the root.
      if (node == 0) break;
      node = nodes_[node].fail;
    }
    // Every key that ends here: this node's own, then those along the failure chain.
    std::uint32_t out = nodes_[node].key != NONE ? node : nodes_[node].next_output;
    for (; out != NONE; out = nodes_[out].next_output) {
      for (std::uint32_t k = nodes_[out].key; k != NONE; k = next_equal_key_[k]) {
        found.push_back(k);
      }
    }
  }
  // A key is found once for each place it occurs, and in order of where it ends; unique() needs
  // equal positions side by side.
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
  // A text this short is itself a gram, so its posting list is the exact answer.
  if (text.size() <= 3) {
    const auto keys = postings(text);
    found.assign(keys.begin(), keys.begin() + std::min(keys.size(), limit));
    return found;
  }
  // A key holding the text holds each of its three-byte grams: check the keys of the rarest,
  // or of the first gram whose keys are already few enough to check outright.
  constexpr std::size_t FEW = 8;
  std::span<const std::uint32_t> rarest;
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
    const auto keys = postings(text.substr(i, 3));
    // A gram that no key holds rules out every key.
    if (keys.empty()) return found;
    // `rarest` starts out empty, so without the test for i == 0 no list could ever be smaller.
    if (i == 0 || keys.size() < rarest.size()) rarest = keys;
    if (rarest.size() <= FEW) break;
  }
  for (std::uint32_t k : rarest) {
    if (found.size() >= limit) break;
    // Sharing a gram is not enough: "abcxbcd" holds "abc" and "bcd" but not "abcd".
    if (key(k).find(text) != std::string_view::npos) found.push_back(k);
  }
  return found;
}

}  // namespace ledgerloom
