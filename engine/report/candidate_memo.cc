/*
 * Looks up and stores candidate texts in hash tables split over shards, each behind its own mutex.
 * `text_id` in the header hashes a row, asks `known`, and on a miss calls `remember` with the
 * computed result; `take_all` then moves everything out in id order. Slots hold row numbers
 * instead of copied cells, so comparing and rehashing read the transactions table again.
 */
#include "engine/report/candidate_memo.h"

#include <algorithm>
#include <functional>

namespace ledgerloom {
namespace {

std::size_t slot_start(std::uint64_t hash, std::size_t mask) {
  // The low bits chose the shard; the slot comes from the others.
  return static_cast<std::size_t>(hash >> 4) & mask;
}

}  // namespace

CandidateMemo::CandidateMemo(const Table& transactions, std::optional<std::size_t> name_column,
                             std::optional<std::size_t> description_column)
    : transactions_(transactions),
      name_column_(name_column),
      description_column_(description_column) {}

std::string_view CandidateMemo::name(std::size_t row) const {
  return name_column_ ? transactions_.cell(row, *name_column_) : std::string_view{};
}

std::string_view CandidateMemo::description(std::size_t row) const {
  return description_column_ ? transactions_.cell(row, *description_column_) : std::string_view{};
}

std::uint64_t CandidateMemo::hash(std::size_t row) const {
  const std::hash<std::string_view> text_hash;
  const std::uint64_t h = text_hash(name(row));
  // Mixed so that a name and description swapped do not collide.
  return (h ^ (h >> 29)) * 0x9E3779B97F4A7C15ULL ^ text_hash(description(row));
}

// The caller must hold the shard's mutex. The probe ends because `remember` keeps at least a
// quarter of the slots empty, and the stored half of the hash spares most cell comparisons.
CandidateMemo::Slot* CandidateMemo::find(Shard& shard, std::uint64_t hash, std::size_t row) const {
  if (shard.slots.empty()) return nullptr;
  const std::size_t mask = shard.slots.size() - 1;
  const auto upper = static_cast<std::uint32_t>(hash >> 32);
  for (std::size_t i = slot_start(hash, mask);; i = (i + 1) & mask) {
    Slot& slot = shard.slots[i];
    if (slot.row == EMPTY) return &slot;
    if (slot.hash == upper && name(slot.row) == name(row) &&
        description(slot.row) == description(row)) {
      return &slot;
    }
  }
}

std::optional<std::uint32_t> CandidateMemo::known(Shard& shard, std::uint64_t hash,
                                                  std::size_t row) const {
  std::lock_guard lock(shard.mutex);
  const Slot* slot = find(shard, hash, row);
  if (!slot || slot->row == EMPTY) return std::nullopt;
  // The shard is part of the id, so shards number their texts without asking each other: text 2 of
  // shard 5 is 2 * 16 + 5 = 37.
  return static_cast<std::uint32_t>(slot->text * SHARDS + hash % SHARDS);
}

std::uint32_t CandidateMemo::remember(Shard& shard, std::uint64_t hash, std::size_t row,
                                      FoundCandidates found) {
  std::lock_guard lock(shard.mutex);
  // Makes room before inserting. An empty shard gets 64 slots; with 48 texts, 4 * 49 = 196 exceeds
  // 3 * 64 = 192, so the next pair doubles it to 128. Sizes stay powers of two, as the mask
  // requires.
  if (4 * (shard.texts.size() + 1) > 3 * shard.slots.size()) {
    std::vector<Slot> old(std::max<std::size_t>(64, 2 * shard.slots.size()));
    old.swap(shard.slots);
    const std::size_t mask = shard.slots.size() - 1;
    for (const Slot& slot : old) {
      if (slot.row == EMPTY) continue;
      // A slot keeps only the upper half of its hash, so the full one is worked out again from the
      // row's cells.
      std::size_t i = slot_start(this->hash(slot.row), mask);
      while (shard.slots[i].row != EMPTY) i = (i + 1) & mask;
      shard.slots[i] = slot;
    }
  }
  Slot& slot = *find(shard, hash, row);
  if (slot.row == EMPTY) {  // else another thread remembered the same pair meanwhile
    slot = {static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(row),
            static_cast<std::uint32_t>(shard.texts.size())};
    shard.texts.push_back(std::move(found.text));
    shard.clients.push_back(found.clients);
  }
  return static_cast<std::uint32_t>(slot.text * SHARDS + hash % SHARDS);
}

CandidateMemo::Found CandidateMemo::take_all() {
  std::size_t most = 0;
  // Sizes are read without the locks, so no `text_id` call may still be running.
  for (Shard& shard : shards_) most = std::max(most, shard.texts.size());
  Found found;
  // Sized by the fullest shard: if that one holds 3 texts there are 48 places, and the ids that
  // shorter shards never gave out stay empty.
  found.texts.resize(most * SHARDS);
  found.clients.resize(most * SHARDS);
  for (std::size_t s = 0; s < SHARDS; ++s) {
    Shard& shard = shards_[s];
    std::lock_guard lock(shard.mutex);
    for (std::size_t i = 0; i < shard.texts.size(); ++i) {
      found.texts[i * SHARDS + s] = std::move(shard.texts[i]);
      found.clients[i * SHARDS + s] = shard.clients[i];
    }
    shard.texts = {};
    shard.clients = {};
    shard.slots = {};
  }
  return found;
}

}  // namespace ledgerloom
