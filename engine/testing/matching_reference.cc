/*
 * Matches one table row to a client by id, then by name, then by description, stopping at the
 * first stage that decides. Within the name stage, equality comes before containment and
 * containment before shared words. The scans return candidates in map order, and their number
 * picks the outcome: one is a match, none passes the row on, several end the search.
 * make_scan_index has to run first, since the word scan pairs its word sets with the map's entries
 * by position.
 */
#include "engine/testing/matching_reference.h"

#include <algorithm>

#include "engine/base/normalize.h"

namespace ledgerloom::reference {

ScanIndex make_scan_index(const ClientNameMap& by_name) {
  ScanIndex index;
  index.by_name = &by_name;
  for (const auto& entry : by_name.entries()) {
    // Pushed for each entry, even when it yields no words, so that entry_words[e] belongs to
    // entries()[e].
    index.entry_words.push_back(name_match_tokens(entry.name));
  }
  return index;
}

std::vector<const Client*> unique_containment_matches(std::string_view text,
                                                      const ScanIndex& index) {
  std::vector<const Client*> matches;
  // An empty string is found in every string, so an empty text would match every entry; empty
  // names are skipped below for the same reason.
  if (text.empty()) return matches;
  for (const auto& entry : index.by_name->entries()) {
    const std::string_view name = entry.name;
    if (name.empty()) continue;
    if (text.find(name) != std::string_view::npos || name.find(text) != std::string_view::npos) {
      matches.push_back(entry.client);
    }
  }
  return matches;
}

std::vector<const Client*> compatible_name_token_matches(std::string_view text,
                                                         const ScanIndex& index) {
  std::vector<const Client*> matches;
  const std::set<std::string> t = name_match_tokens(text);
  // A single shared word would already make a one-word set a subset, so both sides need at least
  // two words.
  if (t.size() < 2) return matches;
  const auto& entries = index.by_name->entries();
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const std::set<std::string>& c = index.entry_words[e];
    if (c.size() < 2) continue;
    // S, the words in both, is a subset of each, so it equals a set exactly when it is as large.
    const std::size_t s = static_cast<std::size_t>(
        std::count_if(t.begin(), t.end(), [&](const std::string& word) { return c.count(word); }));
    bool match = s == t.size() || s == c.size();
    if (!match) {
      // Near match: at least two shared words, at most one missing from the smaller set and at
      // most two from the larger. Sets of 3 and 4 words sharing 2 pass (2 >= 3 - 1, 4 - 2 <= 2);
      // sets of 3 and 5 sharing 2 fail, as 5 - 2 is 3.
      match =
          s >= 2 && s >= std::min(t.size(), c.size()) - 1 && std::max(t.size(), c.size()) - s <= 2;
    }
    if (match) matches.push_back(entries[e].client);
  }
  return matches;
}

std::vector<const Client*> description_matches(std::string_view description,
                                               const ScanIndex& index) {
  std::vector<const Client*> matches;
  for (const auto& entry : index.by_name->entries()) {
    // One direction only, unlike the name scan: a description that is merely part of a client's
    // name does not count.
    if (!entry.name.empty() && description.find(entry.name) != std::string_view::npos) {
      matches.push_back(entry.client);
    }
  }
  return matches;
}

MatchResult find_client_match(const Row& row, const ClientIdMap& by_id, const ScanIndex& index,
                              const std::optional<std::string>& client_id_column,
                              const std::optional<std::string>& name_column,
                              const std::optional<std::string>& description_column) {
  if (client_id_column) {
    const std::string id = normalize_id(row.cell_or_empty(client_id_column));
    // An empty or unknown id is not final; the row goes on to its name.
    if (!id.empty() && by_id.count(id) > 0) return {by_id.at(id), METHOD_EXACT_CLIENT_ID};
  }
  if (name_column) {
    const std::string raw_name(row.cell_or_empty(name_column));
    const std::string name = normalize_name(raw_name);
    if (!name.empty()) {
      for (const auto& entry : index.by_name->entries()) {
        if (entry.name == name) return {entry.client, METHOD_EXACT_CLIENT_NAME};
      }
      const auto partial = unique_containment_matches(name, index);
      if (partial.size() == 1) return {partial.front(), METHOD_SINGLE_PARTIAL_MATCH};
      if (partial.size() > 1) {
        // Several candidates settle the row here either way, so neither the word scan nor the
        // description is consulted afterwards.
        if (has_couple_separator(raw_name)) {
          return {first_client_in_transaction_name(raw_name, partial), METHOD_COUPLE_MATCH};
        }
        return {nullptr, REASON_SEVERAL_PARTIAL_MATCHES};
      }
      const auto compatible = compatible_name_token_matches(name, index);
      if (compatible.size() == 1) return {compatible.front(), METHOD_SINGLE_TOKEN_MATCH};
      if (compatible.size() > 1) {
        if (has_couple_separator(raw_name)) {
          return {first_client_in_transaction_name(raw_name, compatible), METHOD_COUPLE_MATCH};
        }
        return {nullptr, REASON_SEVERAL_TOKEN_MATCHES};
      }
    }
  }
  // Reached when the name column is absent, its normalized text is empty, or no name scan found a
  // candidate.
  if (description_column) {
    const std::string description = normalize_name(row.cell_or_empty(description_column));
    if (!description.empty()) {
      const auto named = description_matches(description, index);
      if (named.size() == 1) return {named.front(), METHOD_DESCRIPTION_MATCH};
      if (named.size() > 1) return {nullptr, REASON_SEVERAL_DESCRIPTION_MATCHES};
    }
  }
  return {nullptr, REASON_NO_MATCH};
}

}  // namespace ledgerloom::reference
