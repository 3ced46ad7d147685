#include "engine/report/candidate_memo.h"

#include <functional>

namespace ledgerloom {

CandidateMemo::CandidateMemo(const Table& transactions, std::optional<std::size_t> name_column,
                             std::optional<std::size_t> description_column)
    : transactions_(transactions),
      name_column_(name_column),
      description_column_(description_column) {
  for (auto& shard : shards_) shard = std::make_unique<Shard>(this);
}

std::string_view CandidateMemo::name(std::size_t row) const {
  return name_column_ ? transactions_.cell(row, *name_column_) : std::string_view{};
}

std::string_view CandidateMemo::description(std::size_t row) const {
  return description_column_ ? transactions_.cell(row, *description_column_) : std::string_view{};
}

std::size_t CandidateMemo::hash(std::size_t row) const {
  const std::hash<std::string_view> text_hash;
  const std::size_t h = text_hash(name(row));
  // Mixed so that a name and description swapped do not collide.
  return (h ^ (h >> 29)) * 0x9E3779B97F4A7C15ULL ^ text_hash(description(row));
}

bool CandidateMemo::KeyEqual::operator()(const Key& a, const Key& b) const {
  return a.hash == b.hash && memo->name(a.row) == memo->name(b.row) &&
         memo->description(a.row) == memo->description(b.row);
}

std::optional<std::uint32_t> CandidateMemo::known(Shard& shard, const Key& key) {
  std::lock_guard lock(shard.mutex);
  const auto it = shard.ids.find(key);
  if (it == shard.ids.end()) return std::nullopt;
  return it->second;
}

std::uint32_t CandidateMemo::remember(Shard& shard, const Key& key, std::string text) {
  std::lock_guard lock(shard.mutex);
  const auto [it, added] = shard.ids.try_emplace(key, 0);
  if (added) {
    it->second = next_id_.fetch_add(1, std::memory_order_relaxed);
    shard.texts.emplace_back(it->second, std::move(text));
  }
  return it->second;
}

std::vector<std::string> CandidateMemo::take_texts() {
  std::vector<std::string> texts(next_id_.load());
  for (auto& shard : shards_) {
    std::lock_guard lock(shard->mutex);
    for (auto& [id, text] : shard->texts) texts[id] = std::move(text);
    shard->texts.clear();
  }
  return texts;
}

}  // namespace ledgerloom
