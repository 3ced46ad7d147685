/*
 * Finds the client that a transaction row belongs to. `build_client_indexes` turns the client
 * table into a list and two maps, by ID and by normalised name, whose entries point into that
 * list. `find_client_match` then tries the row's ID, the exact name, names containing one another,
 * shared name words and at last the description, and stops at the first step that settles the
 * matter. A step that finds several candidates also settles it: a couple's name takes the client
 * named first, and otherwise the row stays unmatched with a reason. Between the helpers, matches
 * travel as positions in the name map's entries.
 */
#include "engine/report/matching.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "engine/base/error.h"
#include "engine/base/normalize.h"
#include "engine/base/unicode_text.h"

namespace ledgerloom {
namespace {

// Keeps the order of the positions, so ascending positions give clients in the order of the name
// map's entries.
std::vector<const Client*> clients_at(const std::vector<std::size_t>& positions,
                                      const ClientNameMap& by_name) {
  std::vector<const Client*> clients;
  clients.reserve(positions.size());
  for (std::size_t p : positions) clients.push_back(by_name.entries()[p].client);
  return clients;
}

// Positions of the partial matches of a non-empty text, ascending; beyond `limit` matches of
// names containing the text, the rest of those are left out.
std::vector<std::size_t> containment_positions(std::string_view text, const ClientNameMap& by_name,
                                               std::size_t limit) {
  // An entry whose name equals the text can be found by both searches; the union keeps it once, so
  // it does not look like two matches. `set_union` needs both lists in ascending order. The limit
  // cuts only the second search, so the result may be longer than `limit`.
  std::vector<std::size_t> within = by_name.entries_within(text);
  std::vector<std::size_t> containing = by_name.entries_containing(text, limit);
  std::vector<std::size_t> both;
  both.reserve(within.size() + containing.size());
  std::set_union(within.begin(), within.end(), containing.begin(), containing.end(),
                 std::back_inserter(both));
  return both;
}

// Positions of the entries whose name words are compatible with those of a normalised text.
std::vector<std::size_t> compatible_positions(std::string_view normalized,
                                              const ClientNameMap& by_name) {
  const std::vector<std::string_view> words = name_words(normalized);
  std::vector<std::size_t> positions;
  // A text of one word can never share two, so it has no compatible entries.
  if (words.size() < 2) return positions;
  const std::size_t t = words.size();
  // Every rule below needs at least two shared words: S equal to T or to C means all of a set
  // of two or more, and the last rule asks for two outright. So only entries sharing two words
  // can match, and the map hands out exactly those.
  for (const auto& overlap : by_name.entries_sharing_two_words(words)) {
    const std::size_t c = overlap.entry_words;
    const std::size_t s = overlap.shared;
    if (c < 2) continue;
    const bool one_holds_the_other = s == t || s == c;
    // Allows one word of the shorter name to differ and at most two words of the longer to be left
    // over. With 3 and 4 words, 2 shared are enough (2 + 1 >= 3, 4 - 2 = 2); with 3 and 5 they are
    // not, since 3 are left over; with 4 and 4 they are not, since 2 + 1 < 4.
    const bool close_enough = s >= 2 && s + 1 >= std::min(t, c) && std::max(t, c) - s <= 2;
    if (one_holds_the_other || close_enough) positions.push_back(overlap.entry);
  }
  return positions;
}

// `first_client_in_transaction_name` for clients given as by-name entries, whose name words are
// already known: an entry's name is its client's name normalised.
const Client* first_entry_in_name(std::string_view normalized,
                                  const std::vector<std::size_t>& positions,
                                  const ClientNameMap& by_name) {
  // Picks the entry with a word that occurs earliest in the text. In "mary john smith" the entry
  // "john smith" scores 5 and "mary smith" scores 0, so the latter wins. On a tie the strict
  // comparison keeps the entry that comes first in `positions`.
  const Client* best = nullptr;
  std::size_t best_position = std::string_view::npos;
  for (std::size_t p : positions) {
    std::size_t position = std::string_view::npos;
    for (std::uint32_t word : by_name.entry_word_numbers(p)) {
      // `npos` is the largest value, so a word that is not found never replaces a found position.
      position = std::min(position, normalized.find(by_name.word(word)));
    }
    if (position != std::string_view::npos && (best == nullptr || position < best_position)) {
      best = by_name.entries()[p].client;
      best_position = position;
    }
  }
  // Needs at least one position; both callers come here only with two or more. When no word is
  // found in the text, the first entry is taken.
  return best != nullptr ? best : by_name.entries()[positions.front()].client;
}

// A cell's normalised form, held on the stack when the cell is short and ASCII, as most cells
// are, so that matching a row allocates nothing.
class NormalizedCell {
 public:
  // `normalize` is `normalize_name` or `normalize_id`; `normalize_ascii` its ASCII form.
  NormalizedCell(std::string_view cell, std::string (*normalize)(std::string_view),
                 std::size_t (*normalize_ascii)(std::string_view, char*)) {
    // The buffer is chosen by the cell's length before normalising, so `normalize_ascii` must
    // never write more bytes than the cell has.
    if (cell.size() <= small_.size()) {
      const std::size_t size = normalize_ascii(cell, small_.data());
      // `SIZE_MAX` means the ASCII form could not handle the cell; the general form below then
      // does the work from the start.
      if (size != SIZE_MAX) {
        text_ = std::string_view(small_.data(), size);
        return;
      }
    }
    large_ = normalize(cell);
    text_ = large_;
  }
  // `text_` points into this object's own buffer or string, so a copy would go on viewing the
  // original's. For the same reason a view from `text()` must not outlive the object.
  NormalizedCell(const NormalizedCell&) = delete;
  NormalizedCell& operator=(const NormalizedCell&) = delete;

  std::string_view text() const { return text_; }

 private:
  std::array<char, 160> small_;  // left unset: only the written bytes are read
  std::string large_;
  std::string_view text_;
};

// Returning by value works without a copy or move constructor, because the returned object is
// built directly in the caller's variable.
NormalizedCell normalized_name(std::string_view cell) {
  return NormalizedCell(cell, normalize_name, normalize_ascii_name);
}

// The underscore counts as part of a word, so "and_" is not the separate word "and".
bool is_ascii_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Only `text` is folded to lower case; `lower` must already be in lower case, or its capitals
// would never match.
bool equals_ignoring_ascii_case(std::string_view text, std::size_t at, std::string_view lower) {
  if (at + lower.size() > text.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

// --- Building the index -------------------------------------------------------------------------

ClientIndex build_client_indexes(const Table& clients,
                                 const std::optional<std::string>& client_id_column,
                                 const std::string& name_column, const std::string& zip_column,
                                 const std::optional<std::string>& city_column) {
  // Reads the clients in one pass and builds the maps in a second, since the maps store pointers
  // that a growing list could invalidate. `normalized_names` runs parallel to `index.clients`,
  // with one name per client in the same order.
  ClientIndex index;
  std::vector<std::string> normalized_names;
  index.clients.reserve(clients.size());
  normalized_names.reserve(clients.size());
  // The columns found once; a row without the key reads as empty, as `Row::get` has it.
  const auto column = [&](const std::optional<std::string>& header) {
    return header ? clients.find_column(*header) : std::nullopt;
  };
  const std::optional<std::size_t> name_at = clients.find_column(name_column);
  const std::optional<std::size_t> zip_at = clients.find_column(zip_column);
  const std::optional<std::size_t> city_at = column(city_column);
  const std::optional<std::size_t> id_at = column(client_id_column);
  for (std::size_t r = 0; r < clients.size(); ++r) {
    const Row row = clients.row(r);
    const auto cell = [&](std::optional<std::size_t> at) {
      return at && clients.has_key(r, *at) ? row[*at] : std::string_view();
    };
    Client client;
    client.name = clean_cell(cell(name_at));
    // One client without a name ends the whole build, and the message gives the row as numbered in
    // the source.
    if (client.name.empty()) {
      throw Error("Client row " + std::to_string(row.source_row_number()) +
                  " is missing a client name.");
    }
    client.zip_code = normalize_zip(cell(zip_at));
    client.city = clean_cell(cell(city_at));
    client.client_id = clean_cell(cell(id_at));
    std::string normalized = normalize_name(client.name);
    // The key is the first of three that is not empty: the ID, the normalised name, or the row
    // number, as in "row-7". The last serves names of which normalising leaves nothing.
    if (!client.client_id.empty()) {
      client.key = client.client_id;
    } else if (!normalized.empty()) {
      client.key = normalized;
    } else {
      client.key = "row-" + std::to_string(row.source_row_number());
    }
    index.clients.push_back(std::move(client));
    normalized_names.push_back(std::move(normalized));
  }

  // The list is complete, so pointers into it stay valid from here on.
  std::vector<ClientNameMap::Entry> entries;
  entries.reserve(index.clients.size());  // `named` views the names in place
  std::unordered_set<std::string_view> named;
  for (std::size_t i = 0; i < index.clients.size(); ++i) {
    const Client& client = index.clients[i];
    if (!client.client_id.empty()) {
      // When two clients share a normalised ID the later row wins, unlike names, where the first
      // row is kept.
      index.by_id.insert_or_assign(normalize_id(client.client_id), &client);
    }
    std::string& name = normalized_names[i];
    // A repeated name gets no second entry, so the first client with it is the one found by name.
    // The others stay in the list and can still be found by ID.
    if (name.empty() || named.contains(name)) continue;
    entries.push_back({std::move(name), &client});
    // The view must be of the string now in `entries`, because `name` has been moved from. Very
    // short strings may hold their text inside the string object itself, so a reallocation of
    // `entries` would break these views.
    named.insert(entries.back().name);
  }
  // The set has to go before `shrink_to_fit`, which may move the entries its views point into.
  // Swapping with an empty container releases the memory, which `clear` need not do.
  std::unordered_set<std::string_view>().swap(named);
  std::vector<std::string>().swap(normalized_names);
  entries.shrink_to_fit();
  index.by_name = ClientNameMap(std::move(entries));
  return index;
}

// --- Matching -----------------------------------------------------------------------------------

MatchResult find_client_match(const Row& row, const ClientIdMap& by_id,
                              const ClientNameMap& by_name,
                              const std::optional<std::string>& client_id_column,
                              const std::optional<std::string>& name_column,
                              const std::optional<std::string>& description_column) {
  // An ID that is empty or unknown does not end the search; the row goes on to its name.
  if (client_id_column) {
    const NormalizedCell id(row.cell_or_empty(client_id_column), normalize_id, normalize_ascii_id);
    if (!id.text().empty()) {
      if (const auto it = by_id.find(id.text()); it != by_id.end()) {
        return {it->second, METHOD_EXACT_CLIENT_ID};
      }
    }
  }

  if (name_column) {
    const std::string_view raw_name = row.cell_or_empty(name_column);
    const NormalizedCell normalized = normalized_name(raw_name);
    const std::string_view name = normalized.text();
    if (!name.empty()) {
      // An exact name is asked for first, so it wins even when other clients' names contain it or
      // lie in it.
      if (const Client* client = by_name.find(name)) return {client, METHOD_EXACT_CLIENT_NAME};
      // Asked of the cell as written, not of its normalised form. For a couple the complete list
      // of matches is needed, because the client named first may be anywhere in it.
      const bool couple = has_couple_separator(raw_name);

      // Without a couple separator only "one or several" matters, so two matches suffice.
      const auto partial = containment_positions(name, by_name, couple ? SIZE_MAX : 2);
      if (partial.size() == 1) {
        return {by_name.entries()[partial.front()].client, METHOD_SINGLE_PARTIAL_MATCH};
      }
      // Several partial matches end the search here, whether or not one is chosen; shared words
      // and the description are not tried any more.
      if (partial.size() > 1) {
        if (couple) return {first_entry_in_name(name, partial, by_name), METHOD_COUPLE_MATCH};
        return {nullptr, REASON_SEVERAL_PARTIAL_MATCHES};
      }

      // Reached only when no name contains the other, so the looser comparison by words cannot
      // overrule a partial match.
      const auto compatible = compatible_positions(name, by_name);
      if (compatible.size() == 1) {
        return {by_name.entries()[compatible.front()].client, METHOD_SINGLE_TOKEN_MATCH};
      }
      if (compatible.size() > 1) {
        if (couple) return {first_entry_in_name(name, compatible, by_name), METHOD_COUPLE_MATCH};
        return {nullptr, REASON_SEVERAL_TOKEN_MATCHES};
      }
    }
  }

  // The description counts only when the name gave neither a match nor several candidates.
  if (description_column) {
    const NormalizedCell normalized = normalized_name(row.cell_or_empty(description_column));
    const std::string_view description = normalized.text();
    if (!description.empty()) {
      // Only client names lying within the description are looked for. The other direction is left
      // out, so a short description that is merely part of a client's name matches nobody.
      const auto named = by_name.entries_within(description);
      if (named.size() == 1) {
        return {by_name.entries()[named.front()].client, METHOD_DESCRIPTION_MATCH};
      }
      if (named.size() > 1) return {nullptr, REASON_SEVERAL_DESCRIPTION_MATCHES};
    }
  }
  return {nullptr, REASON_NO_MATCH};
}

std::vector<const Client*> unique_containment_matches(std::string_view text,
                                                      const ClientNameMap& by_name) {
  // The search below expects a text that is not empty. This text is compared as given, without
  // normalising, unlike in `compatible_name_token_matches`.
  if (text.empty()) return {};
  return clients_at(containment_positions(text, by_name, SIZE_MAX), by_name);
}

std::vector<const Client*> compatible_name_token_matches(std::string_view text,
                                                         const ClientNameMap& by_name) {
  // The normalised text is a temporary that the word views point into; it lasts until the end of
  // this statement, and what comes back is positions, not views.
  return clients_at(compatible_positions(normalize_name(text), by_name), by_name);
}

// True for an '&' anywhere or for "and" as a word of its own, in any case. "Ann and Bob" has one,
// while "Anderson" and "Sandy" do not, since a word character touches the "and".
bool has_couple_separator(std::string_view name) {
  if (name.find('&') != std::string_view::npos) return true;
  if (std::all_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // Byte by byte: in ASCII text each character is one byte.
    for (std::size_t at = name.find_first_of("aA"); at != std::string_view::npos;
         at = name.find_first_of("aA", at + 1)) {
      if ((at == 0 || !is_ascii_word_byte(name[at - 1])) &&
          equals_ignoring_ascii_case(name, at, "and") &&
          (at + 3 == name.size() || !is_ascii_word_byte(name[at + 3]))) {
        return true;
      }
    }
    return false;
  }
  // Starting with a space lets an "and" at the very beginning count as a separate word.
  char32_t previous = U' ';
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(name, pos);
    if (!is_word_character(previous) && equals_ignoring_ascii_case(name, start, "and")) {
      // `next_code_point` advances the position it is given, so the look ahead uses its own
      // variable and the loop's `pos` stays where it is. The end of the text is tested first
      // because nothing is left to decode there.
      std::size_t after = start + 3;
      if (after == name.size() || !is_word_character(next_code_point(name, after))) return true;
    }
    previous = cp;
  }
  return false;
}

const Client* first_client_in_transaction_name(std::string_view name,
                                               std::span<const Client* const> clients) {
  // With no clients there is nobody to return; past this line `front()` has an element for the
  // case where no word is found.
  if (clients.empty()) return nullptr;
  // A normalised text is ASCII, so byte offsets are character positions.
  const std::string normalized = normalize_name(name);
  const Client* best = nullptr;
  std::size_t best_position = std::string::npos;
  // Follows the same rule as `first_entry_in_name`, but normalises and splits each client's name
  // on every call, since a plain client brings no stored words with it.
  for (const Client* client : clients) {
    const std::string client_name = normalize_name(client->name);
    std::size_t position = std::string::npos;
    for (std::string_view word : name_words(client_name)) {
      position = std::min(position, normalized.find(word));
    }
    if (position != std::string::npos && (best == nullptr || position < best_position)) {
      best = client;
      best_position = position;
    }
  }
  return best != nullptr ? best : clients.front();
}

// Copies each word into the set, because the words are views into a local string that ends with
// the function. The set also sorts them and drops repeats.
std::set<std::string> name_match_tokens(std::string_view text) {
  const std::string normalized = normalize_name(text);
  std::set<std::string> tokens;
  for (std::string_view word : name_words(normalized)) tokens.emplace(word);
  return tokens;
}

}  // namespace ledgerloom
