// The candidate texts of unmatched transaction rows, worked out once per distinct pair of name
// and description cells: the candidate search depends on those two cells alone, and card reports
// repeat both a lot (a stranger pays under the same name with the same note month after month).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/tables/table.h"

namespace ledgerloom {

class CandidateMemo {
 public:
  // Keys are the cells of `transactions` in the two columns; an absent column reads as empty.
  // The table must outlive the memo.
  CandidateMemo(const Table& transactions, std::optional<std::size_t> name_column,
                std::optional<std::size_t> description_column);

  // The id of the candidate text of a row of the table: on the first row with its pair of
  // cells, `compute(row)` gives the text. Safe to call from several threads at once; `compute`
  // runs unlocked, so two threads may work out the same pair, and the first to finish is kept
  // (both texts are the same).
  template <typename Compute>
  std::uint32_t text_id(std::size_t row, const Compute& compute);

  // Every text, by id. Call once, after the last `text_id`.
  std::vector<std::string> take_texts();

 private:
  struct Key {
    std::size_t row;
    std::size_t hash;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const { return key.hash; }
  };
  struct KeyEqual {
    const CandidateMemo* memo;
    bool operator()(const Key& a, const Key& b) const;
  };
  static constexpr std::size_t SHARDS = 64;  // locks rarely meet with a thread per core
  struct Shard {
    std::mutex mutex;
    std::unordered_map<Key, std::uint32_t, KeyHash, KeyEqual> ids;
    std::vector<std::pair<std::uint32_t, std::string>> texts;  // (id, text)
    explicit Shard(const CandidateMemo* memo) : ids(0, KeyHash{}, KeyEqual{memo}) {}
  };

  std::string_view name(std::size_t row) const;
  std::string_view description(std::size_t row) const;
  std::size_t hash(std::size_t row) const;
  std::optional<std::uint32_t> known(Shard& shard, const Key& key);
  std::uint32_t remember(Shard& shard, const Key& key, std::string text);

  const Table& transactions_;
  std::optional<std::size_t> name_column_;
  std::optional<std::size_t> description_column_;
  std::array<std::unique_ptr<Shard>, SHARDS> shards_;
  std::atomic<std::uint32_t> next_id_{0};
};

template <typename Compute>
std::uint32_t CandidateMemo::text_id(std::size_t row, const Compute& compute) {
  const Key key{row, hash(row)};
  Shard& shard = *shards_[key.hash % SHARDS];
  if (const auto id = known(shard, key)) return *id;
  return remember(shard, key, compute(row));
}

}  // namespace ledgerloom
