// The candidates of unmatched transaction rows, worked out once per distinct pair of name
// and description cells: the candidate search depends on those two cells alone, and card reports
// repeat both a lot (a stranger pays under the same name with the same note month after month).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/report/client_candidates.h"
#include "engine/tables/table.h"

namespace ledgerloom {

class CandidateMemo {
 public:
  // Keys are the cells of `transactions` in the two columns; an absent column reads as empty.
  // The table must outlive the memo.
  CandidateMemo(const Table& transactions, std::optional<std::size_t> name_column,
                std::optional<std::size_t> description_column);

  // The id of the candidates of a row of the table: on the first row with its pair of cells,
  // `compute(row)` gives them (a `FoundCandidates`). Safe to call from several threads at once;
  // `compute` runs unlocked, so two threads may work out the same pair, and the first to finish is
  // kept (both are the same).
  template <typename Compute>
  std::uint32_t text_id(std::size_t row, const Compute& compute);

  // Every search's texts and clients, by id (ids without a search hold none). Call once, after
  // the last `text_id`.
  struct Found {
    std::vector<std::string> texts;
    std::vector<CandidateClients> clients;
  };
  Found take_all();

 private:
  static constexpr std::uint32_t EMPTY = UINT32_MAX;
  // Open addressing: one slot per remembered pair, found by its hash and compared by the cells of
  // the row it was first seen on, so that a pair costs little more than its text.
  struct Slot {
    std::uint32_t hash = 0;  // the hash's upper half
    std::uint32_t row = EMPTY;
    std::uint32_t text = 0;  // in the shard's texts
  };
  static constexpr std::size_t SHARDS = 16;  // locks rarely meet with a thread per core
  struct Shard {
    std::mutex mutex;
    std::vector<Slot> slots;  // a power of two, at most 3/4 full
    std::deque<std::string> texts;
    std::deque<CandidateClients> clients;  // beside `texts`
  };

  std::string_view name(std::size_t row) const;
  std::string_view description(std::size_t row) const;
  std::uint64_t hash(std::size_t row) const;
  // The slot of the row's pair, or the empty slot where it belongs; null while the shard is empty.
  Slot* find(Shard& shard, std::uint64_t hash, std::size_t row) const;
  std::optional<std::uint32_t> known(Shard& shard, std::uint64_t hash, std::size_t row) const;
  std::uint32_t remember(Shard& shard, std::uint64_t hash, std::size_t row, FoundCandidates found);

  const Table& transactions_;
  std::optional<std::size_t> name_column_;
  std::optional<std::size_t> description_column_;
  std::array<Shard, SHARDS> shards_;
};

template <typename Compute>
std::uint32_t CandidateMemo::text_id(std::size_t row, const Compute& compute) {
  const std::uint64_t h = hash(row);
  Shard& shard = shards_[h % SHARDS];
  if (const auto id = known(shard, h, row)) return *id;
  return remember(shard, h, row, compute(row));
}

}  // namespace ledgerloom
