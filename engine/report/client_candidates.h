// The candidate clients an unmatched transaction row lists: the clients whose names resemble the
// row's name and description, best first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report/matching.h"
#include "engine/tables/table.h"

namespace ledgerloom {

// Up to five clients whose names resemble the row's name and description, best first, as
// "{name} ({zip_code})" joined by "; " ("no zip" for an empty ZIP), within one cell (names that
// would not fit end the list with "; plus {n} more", see `join_within_cell`); empty text when the
// row has neither. This form scores every client; the pass itself uses an index with the same
// results.
std::string likely_client_candidates(const Row& row, const ClientIndex& index,
                                     const std::optional<std::string>& name_column,
                                     const std::optional<std::string>& description_column);

// Words of `normalize_name` of the text longer than two characters that are no stop words.
std::set<std::string> useful_tokens(std::string_view text);

// Most candidates a row lists.
inline constexpr std::size_t MOST_CANDIDATES = 5;

// The clients one candidate search found, best first, as positions in the client list.
struct CandidateClients {
  std::array<std::uint32_t, MOST_CANDIDATES> positions{};
  std::uint8_t count = 0;

  std::span<const std::uint32_t> clients() const { return {positions.data(), count}; }
};

// One candidate's text: "{name} ({zip_code})", "no zip" for an empty ZIP.
std::string candidate_text(const Client& client);

// What one candidate search found: the clients, and their texts joined by "; ".
struct FoundCandidates {
  CandidateClients clients;
  std::string text;
};

// Finds the same candidates as `likely_client_candidates` without scoring every client: a client
// scores 20 or more only when its name lies inside the source text, the source text lies inside
// its name, or it shares at least two useful words with it, and each of these is looked up in the
// by-name map. Clients with one normalised name share one by-name entry and so one score, which
// is worked out once per entry.
class CandidateFinder {
 public:
  // `index` must outlive the finder.
  explicit CandidateFinder(const ClientIndex& index);

  // The same text as `likely_client_candidates` gives for the row.
  std::string find(const Row& row, const std::optional<std::string>& name_column,
                   const std::optional<std::string>& description_column) const;
  // The same search, with the clients it found.
  FoundCandidates search(const Row& row, const std::optional<std::string>& name_column,
                         const std::optional<std::string>& description_column) const;

 private:
  static constexpr std::uint32_t NO_ENTRY = UINT32_MAX;

  const ClientIndex& index_;
  std::vector<std::uint32_t> begin_;
  std::vector<std::uint32_t> clients_of_entry_;
};

}  // namespace ledgerloom
