// The client index and the matching of one transaction row to at most one client.
//
// A transaction's name may hold part of a client's name or more than it, add a middle initial or
// a company suffix, reorder the words or name a couple. Matching runs a fixed cascade: client ID,
// exact name, partial name, compatible name words, and finally the description. It never guesses
// between equally good clients, except that a name naming a couple goes to the client it names
// first. Every result says in a fixed text how its client was found, or why none was.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/report/client_name_map.h"
#include "engine/tables/table.h"

namespace ledgerloom {

// How a client was found: the `method` of a result with a client.
inline constexpr std::string_view METHOD_EXACT_CLIENT_ID = "exact client ID";
inline constexpr std::string_view METHOD_EXACT_CLIENT_NAME = "exact client name";
inline constexpr std::string_view METHOD_SINGLE_PARTIAL_MATCH = "single partial client-name match";
inline constexpr std::string_view METHOD_SINGLE_TOKEN_MATCH = "single compatible name-token match";
inline constexpr std::string_view METHOD_COUPLE_MATCH =
    "couple transaction matched to one listed client";
inline constexpr std::string_view METHOD_DESCRIPTION_MATCH = "client name found in description";

// Why no client was found: the `method` of a result without one.
inline constexpr std::string_view REASON_SEVERAL_PARTIAL_MATCHES =
    "More than one partial client-name match was found.";
inline constexpr std::string_view REASON_SEVERAL_TOKEN_MATCHES =
    "More than one compatible name-token match was found.";
inline constexpr std::string_view REASON_SEVERAL_DESCRIPTION_MATCHES =
    "More than one client name was found in the description.";
inline constexpr std::string_view REASON_NO_MATCH =
    "No exact client ID, exact client name, or single description match.";

// One row of the client list; fixed once built.
struct Client {
  // The identity the client's totals are held under: the client ID when not empty, else the
  // normalised name when not empty, else "row-{n}" with n the source row number.
  std::string key;
  std::string client_id;  // cleaned, letter case kept; empty without an ID
  std::string name;       // cleaned; never empty
  std::string zip_code;   // `normalize_zip` of the ZIP cell; possibly empty
  std::string city;       // cleaned; empty without a city column
};

// The outcome of matching one transaction row.
struct MatchResult {
  // The matched client, pointing into the client list of the index matched against; null when
  // no client was found.
  const Client* client = nullptr;
  // One of the METHOD_ texts with a client, one of the REASON_ texts without one.
  std::string_view method;
};

// Hashes any text alike, so that the by-ID map is looked up without copying the ID.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>()(text);
  }
};

// From `normalize_id` of a client ID to the last client that carries it.
using ClientIdMap = std::unordered_map<std::string, const Client*, TextHash, std::equal_to<>>;

// The client index of one run. The maps point into `clients`, so the index can be moved but not
// copied.
struct ClientIndex {
  std::vector<Client> clients;  // every client, in table order
  ClientIdMap by_id;
  ClientNameMap by_name;

  ClientIndex() = default;
  ClientIndex(ClientIndex&&) = default;
  ClientIndex& operator=(ClientIndex&&) = default;
  ClientIndex(const ClientIndex&) = delete;
  ClientIndex& operator=(const ClientIndex&) = delete;
};

// Builds the index from the client table. Raises "Client row {n} is missing a client name." for
// the first row whose name cell is empty (or missing).
ClientIndex build_client_indexes(const Table& clients,
                                 const std::optional<std::string>& client_id_column,
                                 const std::string& name_column, const std::string& zip_column,
                                 const std::optional<std::string>& city_column);

// Matches one transaction row; never fails. An absent header skips its stage. The result's
// client points into the client list that the maps point into.
MatchResult find_client_match(const Row& row, const ClientIdMap& by_id,
                              const ClientNameMap& by_name,
                              const std::optional<std::string>& client_id_column,
                              const std::optional<std::string>& name_column,
                              const std::optional<std::string>& description_column);

// The clients of the by-name entries, in map order, whose name occurs inside the normalised text
// or contains it (plain substrings, not whole words). None for an empty text.
std::vector<const Client*> unique_containment_matches(std::string_view text,
                                                      const ClientNameMap& by_name);

// The clients of the by-name entries, in map order, whose name words are compatible with those of
// the text: one set holds the other, or they share at least two words, all but at most one of the
// smaller set, and the larger set has at most two words beyond them. Texts and entries with fewer
// than two name words match nothing.
std::vector<const Client*> compatible_name_token_matches(std::string_view text,
                                                         const ClientNameMap& by_name);

// Whether a cleaned name names a couple: it holds "&", or the word "and" in any letter case with
// no word character (letter or digit of any script, or "_") right before or after it.
bool has_couple_separator(std::string_view name);

// Of a non-empty list of clients, the one whose name words occur earliest in the normalised
// transaction name (positions counted in characters). A client none of whose words occurs there
// is passed over; of equal positions the earlier client in the list wins; when no client has a
// word there, the first client is the result. Null for an empty list.
const Client* first_client_in_transaction_name(std::string_view name,
                                               std::span<const Client* const> clients);

// The words of `normalize_name` of the text that have at least two characters and are no stop
// words, each once.
std::set<std::string> name_match_tokens(std::string_view text);

}  // namespace ledgerloom
